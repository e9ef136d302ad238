// The time axis of a tile's samples, shared by everything that places
// samples in time (the query engine, the timeline writers).
//
// Every tile's samples lie on an axis of their own that starts at the tile's
// first sample in list order. Offsets and durations are differences of the
// tile's 32-bit cycle counter and wrap modulo 2^32 as the counter does: a
// counter that wraps during the run still gives increasing offsets, and a
// sample whose end counter is below its start gets a duration near 2^32.
#pragma once

#include <algorithm>
#include <cstdint>

#include "profile/profile_report.hpp"

namespace zyr::profile {

struct PlacedSample {
  std::uint32_t offset = 0;    // cycles since the tile's first sample started
  std::uint32_t duration = 0;  // cycles from start to end

  std::uint64_t end() const noexcept { return static_cast<std::uint64_t>(offset) + duration; }
};

// The counter value at which a tile's axis starts (0 for a tile without samples).
inline std::uint32_t axis_base(const TileProfile& tile) noexcept {
  return tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
}

inline PlacedSample place(const CycleSample& sample, std::uint32_t base) noexcept {
  return {static_cast<std::uint32_t>(sample.start_cycle - base),
          static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle)};
}

// The report's span: the latest end of any sample on its tile's axis, 0 when
// no tile has samples (the query engine's profile_span_cycles).
inline std::uint64_t report_span_cycles(const ProfileReport& report) noexcept {
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles()) {
    const std::uint32_t base = axis_base(tile);
    for (const CycleSample& sample : tile.samples) span = std::max(span, place(sample, base).end());
  }
  return span;
}

}  // namespace zyr::profile
