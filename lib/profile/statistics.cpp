// Union length, percentiles and milliseconds (see statistics.hpp).
#include "profile/statistics.hpp"

#include <algorithm>

namespace zyr::profile {

std::uint64_t union_length(std::span<const Interval> intervals) {
  // Sorts a copy, so the caller's span keeps its order. Ties on start are broken by end, though
  // the sweep only needs order by start.
  std::vector<Interval> sorted(intervals.begin(), intervals.end());
  std::sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return union_length_sorted(
      sorted.begin(), sorted.end(), [](const Interval& i) { return i.start; }, [](const Interval& i) { return i.end; });
}

std::uint32_t percentile(std::span<const std::uint32_t> ascending, unsigned p) noexcept {
  if (ascending.empty()) return 0;
  // Floor rank: with 10 values and p 95, 9 * 95 / 100 = 8, the ninth smallest. p 100 gives the
  // last value and p 0 the first.
  return ascending[(ascending.size() - 1) * p / 100];
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  // A zero clock yields 0.0 rather than a division by zero.
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

double cycles_to_us(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1'000'000.0 / static_cast<double>(clock_hz);
}

}  // namespace zyr::profile
