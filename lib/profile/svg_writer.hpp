// A profile report as a picture (SVG): tiles as rows, time across, one
// colour per step kind, each cell of a row and pixel column coloured by the
// kind that dominated it and shaded by how busy it was (timeline_grid.hpp).
// Phase starts are dashed lines; the time axis below is in s, ms, µs or ns
// (in cycles when the report's clock is 0); the title gives the report's
// totals, and a legend the colours.
//
// The size is fixed by the layout below whatever the number of samples: at
// most kMaxRows rows (tiles grouped into bands beyond that) of kColumns
// columns, so the file is bounded too.
#pragma once

#include <cstddef>

#include "profile/byte_sink.hpp"
#include "profile/profile_report.hpp"
#include "profile/timeline.hpp"

namespace zyr::profile {

struct SvgLayout {
  static constexpr std::size_t kColumns = 1000;  // plot width in pixels, one column each
  static constexpr std::size_t kMaxRows = 160;
  static constexpr std::size_t kLeft = 96;  // room for row labels
  static constexpr std::size_t kRight = 16;
  static constexpr std::size_t kTop = 78;          // title, subtitle, legend
  static constexpr std::size_t kBottom = 46;       // time axis
  static constexpr std::size_t kPlotHeight = 640;  // rows share it, 3 to 24 pixels each
  static constexpr std::size_t kWidth = kLeft + kColumns + kRight;
};

Result<TimelineCounts> write_svg(const ProfileReport& report, const TimelineOptions& options, ByteSink& sink);

}  // namespace zyr::profile
