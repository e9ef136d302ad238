// The arithmetic of the query engine, apart so that each rule can be checked
// on its own: the busy time covered by a set of intervals, percentiles by
// rank, and cycles in milliseconds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zyr::profile {

struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Total length covered by the intervals: sorted by start, touching or
// overlapping intervals merge, zero-length ones add nothing.
std::uint64_t union_length(std::span<const Interval> intervals);

// The element at rank floor((n - 1) * p / 100) of an ascending list; 0 when
// the list is empty. No interpolation.
std::uint32_t percentile(std::span<const std::uint32_t> ascending, unsigned p) noexcept;

// cycles * 1000 / clock in floating point; 0.0 when the clock is 0.
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;
// The same in microseconds (the unit of trace events); 0.0 when the clock is 0.
double cycles_to_us(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

// Sweeps intervals already sorted by start and returns their union length.
// `start`/`end` read an element; the engine sweeps its own records with it.
template <typename It, typename Start, typename End>
std::uint64_t union_length_sorted(It first, It last, Start start, End end) {
  if (first == last) return 0;
  std::uint64_t total = 0;
  std::uint64_t current_start = start(*first), current_end = end(*first);
  for (++first; first != last; ++first) {
    const std::uint64_t s = start(*first), e = end(*first);
    if (s <= current_end) {
      if (e > current_end) current_end = e;
    } else {
      total += current_end - current_start;
      current_start = s;
      current_end = e;
    }
  }
  return total + (current_end - current_start);
}

}  // namespace zyr::profile
