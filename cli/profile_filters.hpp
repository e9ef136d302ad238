// The sample filters of the profile subcommands (profile-query,
// profile-timeline): their options, declared in one place so that both
// subcommands accept the same words and values, and their mapping onto the
// query engine's Query.
//
//   [--kind K] [--kernel K] [--operation-contains T] [--tile N]... [--phase N]...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/query.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace zyr::cli {

struct ProfileFilters {
  std::optional<profile::StepKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::uint32_t> tile;   // in command-line order, repeats kept
  std::vector<std::uint32_t> phase;  // likewise
};

// Declares the options, in the order above; `into` must outlive the parse.
void add_profile_filters(CLI::App& app, ProfileFilters& into);

// Sets the filter fields of `query`: the kind by name, the texts unchanged,
// tiles and phases as sets (repeats collapse).
void apply_profile_filters(const ProfileFilters& filters, profile::Query& query);

}  // namespace zyr::cli
