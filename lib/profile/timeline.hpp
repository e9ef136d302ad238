// The samples a timeline shows, and the tiles it shows them on.
//
// A timeline keeps the samples that pass the query engine's filters
// (SampleFilter, the same tests profile-query applies) and that overlap an
// optional cycle window, placed on each tile's own time axis (time_axis.hpp)
// exactly as the engine places them. The trace writer and the picture both
// walk the report through for_each_event, so they show the same samples.
//
// The window is [from_cycle, to_cycle) on the unwrapped axis (offsets from a
// tile's first sample). A sample is kept when it overlaps the window; a
// sample of duration 0 when its offset lies in it. Kept samples are not cut
// at the window's edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "profile/profile_report.hpp"
#include "profile/query.hpp"
#include "profile/sample_filter.hpp"
#include "profile/time_axis.hpp"

namespace zyr::profile {

struct TimelineWindow {
  std::optional<std::uint64_t> from_cycle;
  std::optional<std::uint64_t> to_cycle;  // exclusive

  bool keeps(const PlacedSample& placed) const noexcept {
    if (to_cycle && placed.offset >= *to_cycle) return false;
    if (!from_cycle) return true;
    return placed.duration == 0 ? placed.offset >= *from_cycle : placed.end() > *from_cycle;
  }
};

struct TimelineOptions {
  // Only the filter fields are used (kind, kernel, operation_contains, tiles,
  // phases, metadata, at_offset); grouping, sorting and limits do not apply.
  Query filter;
  TimelineWindow window;
};

// One kept sample on its tile's axis.
struct TimelineEvent {
  const TileProfile& tile;
  const CycleSample& sample;
  PlacedSample placed;
};

// What a writer wrote: kept samples, and the tiles they were shown on.
struct TimelineCounts {
  std::size_t events = 0;
  std::size_t tiles = 0;
};

// The physical tiles a timeline shows, ascending and without repeats: every
// tile entry the tile filter keeps, with or without kept samples, so that a
// tile that did nothing still shows as an empty row.
std::vector<std::uint32_t> timeline_tiles(const ProfileReport& report, const Query& filter);

// Calls visit(const TimelineEvent&) for every kept sample, tile entries in
// report order, samples in list order.
template <typename Visit>
void for_each_event(const ProfileReport& report, const TimelineOptions& options, Visit&& visit) {
  SampleFilter filter(report, options.filter);
  for (const TileProfile& tile : report.tiles()) {
    if (tile.samples.empty() || !filter.keeps_tile(tile.physical_tile)) continue;
    const std::uint32_t base = axis_base(tile);
    for (const CycleSample& sample : tile.samples) {
      const PlacedSample placed = place(sample, base);
      if (!options.window.keeps(placed) || !filter.matches(sample, placed.offset, placed.duration)) continue;
      visit(TimelineEvent{tile, sample, placed});
    }
  }
}

}  // namespace zyr::profile
