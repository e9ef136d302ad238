// Cycle counts in units people read: the time axis and the title of the
// timeline picture. With a clock, times are in s, ms, µs or ns; a report
// whose clock is 0 has no time, only cycles (as the query engine's
// milliseconds are all 0 for it), so its axis counts cycles, in thousands,
// millions or billions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyr::profile {

struct TimeUnit {
  std::string_view name;   // "ms", "Mcycles", ...
  double cycles_per_unit;  // cycles in one unit
};

// The largest unit of which `cycles` is at least one (the smallest unit when
// it is less than one of any).
TimeUnit time_unit_for(std::uint64_t cycles, std::uint64_t clock_hz);

// "52.3 ms", "1.20 Mcycles": three significant digits in the unit that suits.
std::string readable_duration(std::uint64_t cycles, std::uint64_t clock_hz);
// "1.33 GHz", "0 Hz".
std::string readable_frequency(std::uint64_t hz);

struct AxisTick {
  double cycle;       // where, in cycles on the axis
  std::string label;  // the value in `unit`, without the unit's name
};

// Ticks at round values (1, 2 or 5 times a power of ten, in `unit`) over
// [start, end], about `target` of them.
std::vector<AxisTick> axis_ticks(std::uint64_t start, std::uint64_t end, TimeUnit unit, std::size_t target);

}  // namespace zyr::profile
