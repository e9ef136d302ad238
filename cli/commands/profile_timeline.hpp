// The arguments of
//
//   profile-timeline PROFILE -o OUTPUT [--kind K] [--kernel K] [--operation-contains T]
//                    [--tile N]... [--phase N]... [--from-cycle N] [--to-cycle N]
//
// as parsed into one record, and the registration that declares them
// (profile_timeline.cpp, with the flow that runs them). OUTPUT's name says
// what is written: *.json a trace, *.json.gz the same compressed, *.svg a
// picture; any other name is a usage error, and so is a --to-cycle that is
// not above --from-cycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "profile_filters.hpp"

namespace zyr::cli {

enum class TimelineFormat { Trace, CompressedTrace, Picture };

// The format an output name asks for (by its ending, case-sensitive).
std::optional<TimelineFormat> timeline_format(std::string_view output);

// The filter fields come from ProfileFilters, shared with profile-query.
struct ProfileTimeline : ProfileFilters {
  std::string profile;
  std::string output;
  std::optional<std::uint64_t> from_cycle;  // window on each tile's axis, in cycles
  std::optional<std::uint64_t> to_cycle;    // exclusive
};

CommandBuilder register_profile_timeline(CLI::App& app);

}  // namespace zyr::cli
