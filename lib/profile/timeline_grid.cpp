// build_timeline_grid in two passes over the kept samples: the first finds
// the time range and the phase starts, the second adds each sample's cycles
// to the cells it covers. A sample covering many columns adds its partial
// first and last columns directly and its whole columns through a
// difference array (one add at each end, summed along the row at the end),
// so every sample costs the same however long it is.
#include "profile/timeline_grid.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>

namespace zyr::profile {
namespace {

constexpr std::size_t kKinds = 4;

struct Extent {
  std::size_t events = 0;
  std::uint64_t first = UINT64_MAX;
  std::uint64_t last = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> phase_first;  // (phase << 32 | epoch) → earliest offset
};

Extent measure(const ProfileReport& report, const TimelineOptions& options) {
  Extent x;
  for_each_event(report, options, [&](const TimelineEvent& e) {
    ++x.events;
    x.first = std::min<std::uint64_t>(x.first, e.placed.offset);
    x.last = std::max(x.last, e.placed.end());
    const std::uint64_t key = (static_cast<std::uint64_t>(e.sample.step.phase) << 32) | e.sample.step.epoch;
    auto [it, added] = x.phase_first.try_emplace(key, e.placed.offset);
    if (!added) it->second = std::min<std::uint64_t>(it->second, e.placed.offset);
  });
  return x;
}

}  // namespace

TimelineGrid build_timeline_grid(const ProfileReport& report, const TimelineOptions& options, std::size_t columns,
                                 std::size_t max_rows) {
  TimelineGrid g;
  g.columns = std::max<std::size_t>(columns, 1);
  g.tiles = timeline_tiles(report, options.filter);
  max_rows = std::max<std::size_t>(max_rows, 1);
  g.tiles_per_row = std::max<std::size_t>(1, (g.tiles.size() + max_rows - 1) / max_rows);
  g.rows = (g.tiles.size() + g.tiles_per_row - 1) / g.tiles_per_row;
  g.counts.tiles = g.tiles.size();

  Extent extent = measure(report, options);
  g.counts.events = extent.events;
  g.start_cycle = options.window.from_cycle.value_or(extent.events == 0 ? 0 : extent.first);
  g.end_cycle = options.window.to_cycle.value_or(extent.last);
  if (g.end_cycle <= g.start_cycle) g.end_cycle = g.start_cycle + 1;
  for (const auto& [key, offset] : extent.phase_first) {
    g.phase_starts.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), offset});
  }
  std::sort(g.phase_starts.begin(), g.phase_starts.end(), [](const PhaseStart& a, const PhaseStart& b) {
    return std::tie(a.offset, a.phase, a.epoch) < std::tie(b.offset, b.phase, b.epoch);
  });

  const std::size_t c = g.columns;
  const double x0 = static_cast<double>(g.start_cycle);
  const double width = static_cast<double>(g.end_cycle - g.start_cycle) / static_cast<double>(c);
  std::vector<double> cycles(g.rows * c * kKinds, 0.0);
  std::vector<double> whole(g.rows * (c + 1) * kKinds, 0.0);  // difference array of whole columns
  const TileProfile* last_tile = nullptr;
  std::size_t row = 0;
  for_each_event(report, options, [&](const TimelineEvent& e) {
    if (&e.tile != last_tile) {
      last_tile = &e.tile;
      const auto rank = std::lower_bound(g.tiles.begin(), g.tiles.end(), e.tile.physical_tile) - g.tiles.begin();
      row = static_cast<std::size_t>(rank) / g.tiles_per_row;
    }
    const std::uint64_t s = std::max<std::uint64_t>(e.placed.offset, g.start_cycle);
    const std::uint64_t t = std::min(e.placed.end(), g.end_cycle);
    if (t <= s) return;
    const std::size_t kind = static_cast<std::size_t>(e.sample.step.kind);
    const double fs = (static_cast<double>(s) - x0) / width, ft = (static_cast<double>(t) - x0) / width;
    const std::size_t c0 = std::min(static_cast<std::size_t>(fs), c - 1);
    const std::size_t c1 = std::min(static_cast<std::size_t>(ft), c - 1);
    double* line = &cycles[row * c * kKinds];
    if (c0 == c1) {
      line[c0 * kKinds + kind] += static_cast<double>(t - s);
      return;
    }
    line[c0 * kKinds + kind] += (static_cast<double>(c0 + 1) - fs) * width;
    line[c1 * kKinds + kind] += (ft - static_cast<double>(c1)) * width;
    if (c1 > c0 + 1) {
      double* diff = &whole[row * (c + 1) * kKinds];
      diff[(c0 + 1) * kKinds + kind] += width;
      diff[c1 * kKinds + kind] -= width;
    }
  });

  g.cells.resize(g.rows * c);
  for (std::size_t r = 0; r < g.rows; ++r) {
    const std::size_t tiles_here = std::min(g.tiles.size(), (r + 1) * g.tiles_per_row) - r * g.tiles_per_row;
    const double capacity = width * static_cast<double>(tiles_here);
    std::array<double, kKinds> running{};
    for (std::size_t col = 0; col < c; ++col) {
      // Rounding in the difference array can leave crumbs of a cycle in
      // cells nothing ran in; they must not colour them.
      double total = 0.0, best = width * 1e-9;
      GridCell& cell = g.cells[r * c + col];
      for (std::size_t k = 0; k < kKinds; ++k) {
        running[k] += whole[(r * (c + 1) + col) * kKinds + k];
        const double v = cycles[(r * c + col) * kKinds + k] + running[k];
        total += v;
        if (v > best) {
          best = v;
          cell.dominant = static_cast<StepKind>(k);
        }
      }
      cell.busy = static_cast<float>(std::min(1.0, total / capacity));
    }
  }
  return g;
}

}  // namespace zyr::profile
