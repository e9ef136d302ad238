// The filter options of the profile subcommands. The words of --kind stand
// for the engine's StepKind values by name, not by position; the help lists
// them in the order below.
#include "profile_filters.hpp"

#include "options.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

const Words<profile::StepKind> kKindWords = {{"compute", profile::StepKind::Compute},
                                             {"exchange", profile::StepKind::Exchange},
                                             {"synchronization", profile::StepKind::Synchronization},
                                             {"idle", profile::StepKind::Idle}};

}  // namespace

void add_profile_filters(CLI::App& app, ProfileFilters& into) {
  add_choice(app, "--kind", into.kind, kKindWords, "KIND");
  add_text(app, "--kernel", into.kernel, "KERNEL");
  add_text(app, "--operation-contains", into.operation_contains, "OPERATION_CONTAINS");
  add_parsed_each(app, "--tile", into.tile, parse_decimal_u32, "TILE");
  add_parsed_each(app, "--phase", into.phase, parse_decimal_u32, "PHASE");
}

void apply_profile_filters(const ProfileFilters& filters, profile::Query& query) {
  query.kind = filters.kind;
  query.kernel = filters.kernel;
  query.operation_contains = filters.operation_contains;
  query.tiles.insert(filters.tile.begin(), filters.tile.end());
  query.phases.insert(filters.phase.begin(), filters.phase.end());
}

}  // namespace zyr::cli
