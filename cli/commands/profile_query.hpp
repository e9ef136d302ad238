// The arguments of
//
//   profile-query PROFILE [--group-by G] [--sort-by S] [--kind K] [--kernel K]
//                 [--operation-contains T] [--tile N]... [--phase N]... [--limit N] [--json]
//
// as parsed into one record, and the registration that declares them
// (profile_query.cpp, with the flow that runs them).
#pragma once

#include <cstddef>
#include <string>

#include "command.hpp"
#include "profile/query.hpp"
#include "profile_filters.hpp"

namespace zyr::cli {

// The filter fields (kind, kernel, operation_contains, tile, phase) come
// from ProfileFilters, shared with profile-timeline.
struct ProfileQuery : ProfileFilters {
  std::string profile;
  profile::GroupBy group_by = profile::GroupBy::Kernel;
  profile::SortBy sort_by = profile::SortBy::PhaseCycles;
  std::size_t limit = 20;  // 0 keeps every group
  bool json = false;
};

CommandBuilder register_profile_query(CLI::App& app);

}  // namespace zyr::cli
