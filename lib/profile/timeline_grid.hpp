// The picture of a timeline before it is drawn: a grid of one cell per row
// and pixel column, so that its size depends on the picture, never on the
// number of samples.
//
// Rows are the timeline's tiles in ascending order; when there are more than
// max_rows, consecutive tiles are grouped into bands of tiles_per_row tiles
// each. Columns split the time range evenly. Every kept sample (timeline.hpp)
// adds the cycles it spends in a cell to that cell's count for its kind; a
// cell then shows its dominant kind, and how busy it was: its cycles over
// the cycles the cell could hold (column width × tiles in the row), capped
// at 1. The time range is the window when given, else the span of the kept
// samples. Phase starts are the earliest offset of each (phase, epoch) pair
// among the kept samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "profile/profile_report.hpp"
#include "profile/timeline.hpp"

namespace zyr::profile {

struct GridCell {
  std::optional<StepKind> dominant;  // absent: nothing ran here
  float busy = 0.0f;                 // 0 to 1
};

struct PhaseStart {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint64_t offset = 0;  // cycles
};

struct TimelineGrid {
  std::uint64_t start_cycle = 0;  // the time range [start_cycle, end_cycle)
  std::uint64_t end_cycle = 1;
  std::size_t columns = 0;
  std::vector<std::uint32_t> tiles;  // ascending
  std::size_t tiles_per_row = 1;
  std::size_t rows = 0;
  std::vector<GridCell> cells;           // row-major, rows × columns
  std::vector<PhaseStart> phase_starts;  // by offset
  TimelineCounts counts;

  const GridCell& cell(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
  // The physical tiles of a row: [first, last].
  std::uint32_t first_tile(std::size_t row) const { return tiles[row * tiles_per_row]; }
  std::uint32_t last_tile(std::size_t row) const {
    return tiles[std::min(tiles.size(), (row + 1) * tiles_per_row) - 1];
  }
};

TimelineGrid build_timeline_grid(const ProfileReport& report, const TimelineOptions& options, std::size_t columns,
                                 std::size_t max_rows);

}  // namespace zyr::profile
