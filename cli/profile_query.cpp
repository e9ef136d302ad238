// The profile-query flow: read a profile report, run one query built from the
// command line, and print either a summary line and one line per group, or
// the query report's JSON document alone.
//
// The command line's enums map onto the engine's by name, not by position:
// the command line lists `compute` first, the engine numbers `Exchange` 0.
#include <fmt/format.h>

#include "flows.hpp"
#include "profile/profile_report.hpp"
#include "profile/query.hpp"
#include "profile/query_json.hpp"
#include "report_text.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

profile::GroupBy group_by(ProfileGroup g) {
  switch (g) {
    case ProfileGroup::Kind: return profile::GroupBy::Kind;
    case ProfileGroup::Kernel: return profile::GroupBy::Kernel;
    case ProfileGroup::Operation: return profile::GroupBy::Operation;
    case ProfileGroup::Phase: return profile::GroupBy::Phase;
    case ProfileGroup::Tile: return profile::GroupBy::Tile;
  }
  return profile::GroupBy::Kernel;
}

profile::SortBy sort_by(ProfileSort s) {
  switch (s) {
    case ProfileSort::PhaseCycles: return profile::SortBy::PhaseCycles;
    case ProfileSort::WorkCycles: return profile::SortBy::WorkCycles;
    case ProfileSort::MaximumCycles: return profile::SortBy::MaximumCycles;
    case ProfileSort::Samples: return profile::SortBy::Samples;
    case ProfileSort::Name: return profile::SortBy::Name;
  }
  return profile::SortBy::PhaseCycles;
}

profile::StepKind step_kind(ProfileKind k) {
  switch (k) {
    case ProfileKind::Compute: return profile::StepKind::Compute;
    case ProfileKind::Exchange: return profile::StepKind::Exchange;
    case ProfileKind::Synchronization: return profile::StepKind::Synchronization;
    case ProfileKind::Idle: return profile::StepKind::Idle;
  }
  return profile::StepKind::Compute;
}

profile::Query build_query(const ProfileQuery& args) {
  profile::Query q;
  q.group_by = group_by(args.group_by);
  q.sort_by = sort_by(args.sort_by);
  if (args.kind) q.kind = step_kind(*args.kind);
  q.kernel = args.kernel;
  q.operation_contains = args.operation_contains;
  q.tiles.insert(args.tile.begin(), args.tile.end());
  q.phases.insert(args.phase.begin(), args.phase.end());
  if (args.limit != 0) q.limit = args.limit;
  return q;
}

}  // namespace

Result<void> run_profile_query(const ProfileQuery& args) {
  auto file = MappedFile::open(args.profile);
  if (!file) return std::unexpected(file.error());
  auto report = profile::ProfileReport::read(std::move(*file));
  if (!report) return std::unexpected(report.error().to_error());

  const profile::QueryReport result = profile::query(*report, build_query(args));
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

}  // namespace zyr::cli
