// profile-query: its arguments and its flow. The flow reads a profile
// report, runs one query built from the command line, and prints either a
// summary line and one line per group, or the query report's JSON document
// alone.
//
// The words of --group-by and --sort-by stand for the query engine's own
// enum values; the help lists them in the order below. The filter options
// are shared with profile-timeline (profile_filters.hpp).
#include "commands/profile_query.hpp"

#include <fmt/format.h>

#include <memory>

#include "options.hpp"
#include "profile/profile_report.hpp"
#include "profile/query_json.hpp"
#include "report_text.hpp"
#include "support/files.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

const Words<profile::GroupBy> kGroupWords = {{"kind", profile::GroupBy::Kind},
                                             {"kernel", profile::GroupBy::Kernel},
                                             {"operation", profile::GroupBy::Operation},
                                             {"phase", profile::GroupBy::Phase},
                                             {"tile", profile::GroupBy::Tile}};
const Words<profile::SortBy> kSortWords = {{"phase-cycles", profile::SortBy::PhaseCycles},
                                           {"work-cycles", profile::SortBy::WorkCycles},
                                           {"maximum-cycles", profile::SortBy::MaximumCycles},
                                           {"samples", profile::SortBy::Samples},
                                           {"name", profile::SortBy::Name}};

profile::Query build_query(const ProfileQuery& args) {
  profile::Query q;
  q.group_by = args.group_by;
  q.sort_by = args.sort_by;
  apply_profile_filters(args, q);
  if (args.limit != 0) q.limit = args.limit;
  return q;
}

Result<void> run_profile_query(const ProfileQuery& args) {
  auto file = MappedFile::open(args.profile, profile::ProfileReport::stream_limit());
  if (!file) return std::unexpected(file.error());
  // Each tile is queried as soon as it is read; the report's samples are
  // never held all at once.
  const auto queried = profile::query(std::move(*file), build_query(args));
  if (!queried) return std::unexpected(queried.error().to_error());
  const profile::QueryReport& result = *queried;
  if (args.json) {
    fmt::print("{}\n", profile::to_json_text(profile::to_json(result)));
    return {};
  }
  fmt::print("tiles={} matched={}/{} spanCycles={} spanMs={:.6f}\n", result.tile_count, result.matched_sample_count,
             result.sample_count, result.profile_span_cycles, result.profile_span_ms);
  for (const auto& g : result.groups) {
    fmt::print("name={} phases={} tiles={} samples={} phaseCycles={} workCycles={} p95={} max={}\n", quoted(g.name),
               g.phase_count, g.tile_count, g.sample_count, g.phase_cycles, g.work_cycles, g.p95_cycles,
               g.maximum_cycles);
  }
  return {};
}

}  // namespace

CommandBuilder register_profile_query(CLI::App& app) {
  auto args = std::make_shared<ProfileQuery>();
  add_path(app, "PROFILE", args->profile, "PROFILE")->required();
  add_choice(app, "--group-by", args->group_by, kGroupWords, "GROUP_BY");
  add_choice(app, "--sort-by", args->sort_by, kSortWords, "SORT_BY");
  add_profile_filters(app, *args);
  add_parsed(app, "--limit", args->limit, parse_decimal_u64, "LIMIT")->default_str(std::to_string(args->limit));
  add_switch(app, "--json", args->json);

  app.description("Filter, group and sort a profile report's samples");
  describe(app, {{"PROFILE", "Profile report file"},
                 {"--group-by", "What one result line stands for"},
                 {"--sort-by", "Order of the groups"},
                 {"--kind", "Keep only samples of this step kind"},
                 {"--kernel", "Keep only samples of this kernel"},
                 {"--operation-contains", "Keep only operations whose name contains this text"},
                 {"--tile", "Keep only this tile (repeatable)"},
                 {"--phase", "Keep only this phase (repeatable)"},
                 {"--limit", "Print at most this many groups; 0: all"},
                 {"--json", "Print the report as one JSON document"}});
  return build_from(args, run_profile_query);
}

}  // namespace zyr::cli
