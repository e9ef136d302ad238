// write_svg: the grid (timeline_grid.hpp) drawn in a fixed layout.
//
// From top to bottom: the title with the report's totals, a line saying what
// is shown, the legend, the plot (row labels on the left), the time axis.
// Cells are drawn as runs: neighbouring cells of a row with the same kind and
// shade become one rectangle, and all rectangles of one kind and shade are
// one path, which keeps the file small even when every cell is filled.
#include "profile/svg_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "profile/query.hpp"
#include "profile/time_axis.hpp"
#include "profile/time_units.hpp"
#include "profile/timeline_grid.hpp"

namespace zyr::profile {
namespace {

using L = SvgLayout;

struct KindStyle {
  StepKind kind;
  const char* colour;
};
// Legend order; colours told apart also by readers with red-green blindness.
constexpr std::array<KindStyle, 4> kKindStyles = {{{StepKind::Compute, "#4e79a7"},
                                                   {StepKind::Exchange, "#f28e2b"},
                                                   {StepKind::Synchronization, "#b07aa1"},
                                                   {StepKind::Idle, "#bab0ac"}}};

// How busy a cell was, in four shades.
constexpr std::array<double, 4> kShadeOpacity = {0.3, 0.5, 0.75, 1.0};
// Splits busy into four equal bands. For example, 0.6 * 4 = 2.4 truncates to shade 2, while busy
// 1.0 gives 4, which is clamped to 3, the full opacity.
std::size_t shade_of(float busy) {
  return std::min<std::size_t>(kShadeOpacity.size() - 1, static_cast<std::size_t>(busy * kShadeOpacity.size()));
}

// Shares the plot height among rows, within 3 to 24 pixels. 160 rows give 640 / 160 = 4, and 10
// rows would give 64 but are capped at 24.
std::size_t row_height(std::size_t rows) {
  if (rows == 0) return 24;
  return std::clamp<std::size_t>(L::kPlotHeight / rows, 3, 24);
}

// A band of several tiles is labelled by its first and last tile joined by an en dash.
std::string row_label(const TimelineGrid& g, std::size_t row) {
  if (g.tiles_per_row == 1) return fmt::format("tile {}", g.first_tile(row));
  return fmt::format("tiles {}\u2013{}", g.first_tile(row), g.last_tile(row));
}

// Writes the whole picture through out_ in one pass. Later elements paint over earlier ones, so
// draw() puts phase lines after the cells to keep them visible above them.
class Drawing {
 public:
  // Members initialise in declaration order, row_h_ then plot_h_ then height_, and each
  // initialiser here uses the one before it. With no rows, plot_h_ still reserves one 24-pixel row
  // for the note.
  Drawing(const ProfileReport& report, const TimelineGrid& grid, TextBuffer& out)
      : report_(report),
        g_(grid),
        out_(out),
        row_h_(row_height(grid.rows)),
        plot_h_(std::max<std::size_t>(grid.rows, 1) * row_h_),
        height_(L::kTop + plot_h_ + L::kBottom) {}

  void draw() {
    out_.format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
        "font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
        "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
        L::kWidth, height_);
    header();
    legend();
    plot();
    phase_lines();
    axis();
    out_.append("</svg>\n");
  }

 private:
  // Maps a cycle on the tile axis to an x pixel, with start_cycle at kLeft and end_cycle at kLeft
  // + kColumns. With cycles 0 to 2000, cycle 500 maps to 96 + 250 = 346.
  double x_of(double cycle) const {
    const double span = static_cast<double>(g_.end_cycle - g_.start_cycle);
    return static_cast<double>(L::kLeft) +
           (cycle - static_cast<double>(g_.start_cycle)) / span * static_cast<double>(L::kColumns);
  }

  // The title's totals cover the whole report, while the second line gives the grid's own counts
  // and cycle window. A filtered picture therefore shows both.
  void header() {
    const std::uint64_t clock = report_.clock_hz();
    out_.format(
        "<text x=\"{}\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Profile timeline: {} tiles, {} samples, "
        "span {}, clock {}</text>\n",
        L::kLeft, report_.tiles().size(), report_.sample_count(), readable_duration(report_span_cycles(report_), clock),
        readable_frequency(clock));
    std::string shown = fmt::format("{} events on {} tiles", g_.counts.events, g_.counts.tiles);
    if (g_.tiles_per_row > 1) shown += fmt::format(" ({} tiles per row)", g_.tiles_per_row);
    shown += fmt::format(", cycles {} to {} of each tile's own axis", g_.start_cycle, g_.end_cycle);
    if (clock == 0) shown += " (clock 0: times in cycles)";
    out_.format("<text x=\"{}\" y=\"40\" font-size=\"11\" fill=\"#444444\">{}</text>\n", L::kLeft, shown);
  }

  void legend() {
    double x = static_cast<double>(L::kLeft);
    for (const auto& style : kKindStyles) {
      const std::string_view name = kind_name(style.kind);
      out_.format("<rect x=\"{}\" y=\"50\" width=\"12\" height=\"12\" fill=\"{}\"/>", x, style.colour);
      out_.format("<text x=\"{}\" y=\"60\" font-size=\"11\">{}</text>\n", x + 16, name);
      // Advances past the swatch, an estimate of 6.4 pixels per character of the name, and a gap.
      // For a seven-character name, x moves 16 + 44.8 + 16 = 76.8.
      x += 16 + 6.4 * static_cast<double>(name.size()) + 16;
    }
    out_.format(
        "<text x=\"{}\" y=\"60\" font-size=\"11\" fill=\"#444444\">lighter: cell partly busy; dashed: phase "
        "starts</text>\n",
        x + 8);
  }

  void plot() {
    out_.format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fbfbfb\" stroke=\"#999999\"/>\n", L::kLeft,
                L::kTop, L::kColumns, plot_h_);
    // With no rows, the frame is still drawn and a note replaces the cells, the labels and the
    // shading.
    if (g_.rows == 0) {
      out_.format("<text x=\"{}\" y=\"{}\" font-size=\"11\">no tiles</text>\n", L::kLeft + 8, L::kTop + 16);
      return;
    }
    // Every other row slightly shaded, when rows are tall enough to tell apart.
    if (row_h_ >= 8) {
      // Shades the odd rows, starting at row 1.
      for (std::size_t r = 1; r < g_.rows; r += 2) {
        out_.format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f0f0f0\"/>\n", L::kLeft,
                    L::kTop + r * row_h_, L::kColumns, row_h_);
      }
    }
    // Rectangles by kind and shade, one path each.
    std::array<std::array<std::string, kShadeOpacity.size()>, 4> paths;
    for (std::size_t r = 0; r < g_.rows; ++r) {
      const std::size_t y = L::kTop + r * row_h_;
      for (std::size_t c = 0; c < g_.columns;) {
        const GridCell& cell = g_.cell(r, c);
        // A cell without a dominant kind stays background and ends any run.
        if (!cell.dominant) {
          ++c;
          continue;
        }
        const std::size_t shade = shade_of(cell.busy);
        // Extends the run while the next cell has the same kind and shade. For example, shades 2,
        // 2, 3 of one kind give a run of two cells, then a run of one.
        std::size_t end = c + 1;
        while (end < g_.columns && g_.cell(r, end).dominant == cell.dominant &&
               shade_of(g_.cell(r, end).busy) == shade) {
          ++end;
        }
        // Each run becomes a closed subpath: move to its top-left, go right end - c pixels, down
        // one row, and back. The kind's enumerator value indexes paths, which has room for four
        // kinds.
        fmt::format_to(std::back_inserter(paths[static_cast<std::size_t>(*cell.dominant)][shade]), "M{} {}h{}v{}h-{}z",
                       L::kLeft + c, y, end - c, row_h_, end - c);
        c = end;
      }
    }
    // Emits the paths in legend order, lightest shade first. No two runs share a cell, so the
    // order does not change what is seen.
    for (const auto& style : kKindStyles) {
      for (std::size_t shade = 0; shade < kShadeOpacity.size(); ++shade) {
        const std::string& d = paths[static_cast<std::size_t>(style.kind)][shade];
        if (d.empty()) continue;
        out_.format("<path fill=\"{}\" fill-opacity=\"{}\" d=\"", style.colour, kShadeOpacity[shade]);
        out_.append(d);
        out_.append("\"/>\n");
      }
    }
    // Labels, spaced so that they do not overlap.
    const std::size_t every = (12 + row_h_ - 1) / row_h_;
    for (std::size_t r = 0; r < g_.rows; r += every) {
      // The y is the row's middle plus 3.5 pixels, which sets the baseline of the 10-pixel text
      // near the row's vertical centre.
      out_.format("<text x=\"{}\" y=\"{:.1f}\" font-size=\"10\" text-anchor=\"end\">{}</text>\n", L::kLeft - 6,
                  static_cast<double>(L::kTop + r * row_h_) + static_cast<double>(row_h_) / 2 + 3.5, row_label(g_, r));
    }
  }

  // One dashed line per pixel column in which some phase starts.
  void phase_lines() {
    // Phase starts are taken in list order, and a line is skipped only when its pixel equals the
    // one just drawn. Equal pixels therefore merge only when they are adjacent in that order.
    long last = -1;
    for (const PhaseStart& p : g_.phase_starts) {
      // Starts outside the shown window, from start_cycle up to but not including end_cycle, get
      // no line.
      if (p.offset < g_.start_cycle || p.offset >= g_.end_cycle) continue;
      const long x = static_cast<long>(x_of(static_cast<double>(p.offset)));
      if (x == last) continue;
      last = x;
      // The ".5" puts the one-pixel line in the middle of a pixel column, so it is drawn sharp
      // rather than spread over two columns.
      out_.format(
          "<line x1=\"{0}.5\" y1=\"{1}\" x2=\"{0}.5\" y2=\"{2}\" stroke=\"#333333\" stroke-opacity=\"0.45\" "
          "stroke-dasharray=\"3,3\"><title>phase {3}/{4} starts at cycle {5}</title></line>\n",
          x, L::kTop, L::kTop + plot_h_, p.phase, p.epoch, p.offset);
    }
  }

  void axis() {
    const std::uint64_t clock = report_.clock_hz();
    // The unit is chosen from the shown span and the clock, and it names the axis caption as well
    // as the tick labels.
    const TimeUnit unit = time_unit_for(g_.end_cycle - g_.start_cycle, clock);
    const std::size_t y = L::kTop + plot_h_;
    for (const AxisTick& t : axis_ticks(g_.start_cycle, g_.end_cycle, unit, 10)) {
      const double x = x_of(t.cycle);
      out_.format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#555555\"/>", x, y, y + 5);
      out_.format("<text x=\"{:.1f}\" y=\"{}\" font-size=\"10\" text-anchor=\"middle\">{}</text>\n", x, y + 17,
                  t.label);
    }
    out_.format(
        "<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"middle\" fill=\"#444444\">time since each tile's "
        "first sample ({})</text>\n",
        L::kLeft + L::kColumns / 2, y + 36, unit.name);
  }

  const ProfileReport& report_;
  const TimelineGrid& g_;
  TextBuffer& out_;
  std::size_t row_h_;
  std::size_t plot_h_;
  std::size_t height_;
};

}  // namespace

// Builds the grid at the plot's fixed resolution and draws it into a buffer over sink. A failure
// from the buffer's finish is returned as the error; otherwise the result is the grid's counts.
Result<TimelineCounts> write_svg(const ProfileReport& report, const TimelineOptions& options, ByteSink& sink) {
  const TimelineGrid grid = build_timeline_grid(report, options, L::kColumns, L::kMaxRows);
  TextBuffer out(sink);
  Drawing(report, grid, out).draw();
  if (auto done = out.finish(); !done) return std::unexpected(done.error());
  return grid.counts;
}

}  // namespace zyr::profile
