// Names of the operations the simulated device can fail on purpose: the
// open and the mapping of the node, and the eleven driver requests. The
// same names appear in fail= options, in the event log's text form and in
// sim/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zyr::sim {

inline constexpr std::string_view kOpenOperation = "open";
inline constexpr std::string_view kMapOperation = "map";

// The name of a driver request ("stop-monitoring"), or "unknown".
std::string_view request_name(std::uint64_t request) noexcept;
// The request of a name; none for open, map and unknown names.
std::optional<std::uint64_t> request_of(std::string_view name) noexcept;

}  // namespace zyr::sim
