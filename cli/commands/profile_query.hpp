// The arguments of
//
//   profile-query PROFILE [--group-by G] [--sort-by S] [--kind K] [--kernel K]
//                 [--operation-contains T] [--tile N]... [--phase N]... [--limit N] [--json]
//
// as parsed into one record, and the registration that declares them
// (profile_query.cpp, with the flow that runs them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "profile/query.hpp"

namespace zyr::cli {

struct ProfileQuery {
  std::string profile;
  profile::GroupBy group_by = profile::GroupBy::Kernel;
  profile::SortBy sort_by = profile::SortBy::PhaseCycles;
  std::optional<profile::StepKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  std::vector<std::uint32_t> tile;
  std::vector<std::uint32_t> phase;
  std::size_t limit = 20;  // 0 keeps every group
  bool json = false;
};

CommandBuilder register_profile_query(CLI::App& app);

}  // namespace zyr::cli
