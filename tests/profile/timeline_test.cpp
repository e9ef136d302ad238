// The timeline library below the command: the picture's grid (cells,
// bands, window, phase starts), readable units and axis ticks, the gzip
// sink, and a failing sink reaching the caller.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "profile/gzip_sink.hpp"
#include "profile/time_units.hpp"
#include "profile/timeline_grid.hpp"
#include "profile/trace_writer.hpp"
#include "profile_fixtures.hpp"

namespace zyr::test {
namespace {

using profile::StepKind;

// Describes what one grid cell should hold: the kind with the most cycles in it (none when the
// cell is empty) and the fraction of its cycles that samples cover.
struct ExpectedCell {
  std::optional<StepKind> dominant;
  float busy;
};

// Checks a whole row against the expected cells, and fails first if the grid's column count
// differs.
void expect_row(const profile::TimelineGrid& g, std::size_t row, const std::vector<ExpectedCell>& cells) {
  ASSERT_EQ(g.columns, cells.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "row " << row << " column " << c);
    EXPECT_EQ(g.cell(row, c).dominant, cells[c].dominant);
    EXPECT_NEAR(g.cell(row, c).busy, cells[c].busy, 1e-6);
  }
}

TEST(TimelineGrid, CellsHoldTheCyclesOfEachKind) {
  // 100 cycles per column over [0, 500); tile 0 runs a long compute step
  // across whole columns, tile 1 alternates kinds inside columns.
  const auto report = make_report(1000, {{0, {{.start = 50, .end = 400}}},
                                         {1,
                                          {{.start = 0, .end = 60, .kind = StepKind::Exchange},
                                           {.start = 60, .end = 100, .kind = StepKind::Compute},
                                           {.start = 200, .end = 230, .kind = StepKind::Idle},
                                           {.start = 230, .end = 250, .kind = StepKind::Synchronization},
                                           {.start = 480, .end = 500, .kind = StepKind::Compute}}}});
  // Five columns over [0, 500) give 100 cycles each, and with the last argument at 10, each of the
  // two tiles gets its own row.
  const auto g = profile::build_timeline_grid(report, {}, 5, 10);
  EXPECT_EQ(g.start_cycle, 0u);
  EXPECT_EQ(g.end_cycle, 500u);
  EXPECT_EQ(g.rows, 2u);
  // There are six samples in all: one on tile 0 and five on tile 1.
  EXPECT_EQ(g.counts.events, 6u);
  // Tile 0's axis starts at its first sample: its step covers [0, 350).
  expect_row(g, 0,
             {{StepKind::Compute, 1},
              {StepKind::Compute, 1},
              {StepKind::Compute, 1},
              {StepKind::Compute, 0.5f},
              {std::nullopt, 0}});
  // Column 0 holds 60 exchange and 40 compute cycles, so exchange dominates and the cell is full.
  // Column 2 holds 30 idle and 20 synchronization cycles, so idle dominates at busy 0.5, which
  // shows that idle counts toward busy. Column 4 holds 20 compute cycles, giving busy 0.2.
  expect_row(g, 1,
             {{StepKind::Exchange, 1},
              {std::nullopt, 0},
              {StepKind::Idle, 0.5f},
              {std::nullopt, 0},
              {StepKind::Compute, 0.2f}});
}

TEST(TimelineGrid, BandsWindowAndPhaseStarts) {
  std::vector<Tile> tiles;
  // Tiles are listed out of order so the test can check that the grid sorts them. Each tile's
  // exchange starts at 100 + t, so the tiles disagree on when phase 2 begins.
  for (std::uint32_t t : {4u, 0u, 2u, 1u, 3u}) {
    tiles.push_back({t,
                     {{.start = 0, .end = 100, .phase = 1},
                      {.start = 100 + t, .end = 300, .phase = 2, .kind = StepKind::Exchange},
                      {.start = 300, .end = 1000, .phase = 1, .epoch = 1}}});
  }
  const auto report = make_report(1000, tiles);
  profile::TimelineOptions options;
  options.window = {200, 700};
  // The window [200, 700) spans five columns of 100 cycles, with at most two rows for the five
  // tiles.
  const auto g = profile::build_timeline_grid(report, options, 5, 2);
  EXPECT_EQ(g.tiles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // Five tiles in two rows need three tiles per row, which leaves tiles 3 and 4 for row 1.
  EXPECT_EQ(g.tiles_per_row, 3u);
  ASSERT_EQ(g.rows, 2u);
  EXPECT_EQ(g.first_tile(1), 3u);
  EXPECT_EQ(g.last_tile(1), 4u);
  EXPECT_EQ(g.start_cycle, 200u);
  EXPECT_EQ(g.end_cycle, 700u);
  // Both rows are full: exchange in [200, 300), then compute to the end.
  for (std::size_t row = 0; row < 2; ++row) {
    expect_row(g, row,
               {{StepKind::Exchange, 1},
                {StepKind::Compute, 1},
                {StepKind::Compute, 1},
                {StepKind::Compute, 1},
                {StepKind::Compute, 1}});
  }
  // The first sample lies outside the window; its phase does not start here.
  ASSERT_EQ(g.phase_starts.size(), 2u);
  // Phase 2 starts at offset 100, before the window's start, yet it is listed because its sample
  // reaches into the window. The offset is that of the earliest tile.
  EXPECT_EQ(g.phase_starts[0].phase, 2u);
  EXPECT_EQ(g.phase_starts[0].offset, 100u);  // the earliest tile
  EXPECT_EQ(g.phase_starts[1].epoch, 1u);
  EXPECT_EQ(g.phase_starts[1].offset, 300u);
}

TEST(TimelineGrid, NothingKeptStillGivesARange) {
  const auto report = make_report(1000, {{0, {{.start = 0, .end = 10}}}});
  profile::TimelineOptions options;
  options.filter.kind = StepKind::Idle;
  const auto g = profile::build_timeline_grid(report, options, 4, 4);
  // The idle filter keeps nothing, yet the grid still has one row and a non-empty cycle range,
  // with every cell empty.
  EXPECT_EQ(g.counts.events, 0u);
  EXPECT_EQ(g.rows, 1u);
  EXPECT_LT(g.start_cycle, g.end_cycle);
  for (const auto& cell : g.cells) EXPECT_FALSE(cell.dominant);
}

TEST(TimeUnits, ReadableDurationsFrequenciesAndTicks) {
  // 2,064,146 cycles at 1.33 GHz are about 1.552 ms, shown as 1.55 ms, and 133 cycles are 100 ns.
  // With clock 0 the units fall back to cycles, with a prefix for large counts.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> durations = {
      {2'064'146, 1'330'000'000, "1.55 ms"},
      {1'330'000'000, 1'330'000'000, "1.00 s"},
      {133, 1'330'000'000, "100 ns"},
      {1'500, 1'000'000, "1.50 ms"},
      {0, 1'000'000, "0.00 ns"},
      {2'500'000, 0, "2.50 Mcycles"},
      {999, 0, "999 cycles"},
  };
  for (const auto& [cycles, clock, text] : durations) {
    EXPECT_EQ(profile::readable_duration(cycles, clock), text) << cycles << " at " << clock;
  }
  EXPECT_EQ(profile::readable_frequency(1'330'000'000), "1.33 GHz");
  EXPECT_EQ(profile::readable_frequency(0), "0 Hz");

  // A span of 1.55 ms gets ticks every 0.2 ms from 0.0 to 1.4, which is eight labels in the unit
  // chosen for that span.
  const auto ms = profile::time_unit_for(2'064'146, 1'330'000'000);
  std::vector<std::string> labels;
  for (const auto& t : profile::axis_ticks(0, 2'064'146, ms, 8)) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "1.4"}));
  labels.clear();
  // With clock 0 the unit is thousands of cycles. The range 1,000 to 6,000 gives six ticks
  // although 5 was passed, so that argument is not an exact tick count.
  const auto kcycles = profile::time_unit_for(5'000, 0);
  for (const auto& t : profile::axis_ticks(1'000, 6'000, kcycles, 5)) labels.push_back(t.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST(GzipSink, CompressesStreamsOfAnySize) {
  std::string input;
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    input += "{\"name\":\"op\",\"ts\":" + std::to_string(i) + "}";
    // One random byte after each record keeps the stream from compressing trivially, while the
    // repeated records still let it shrink below half.
    input.push_back(static_cast<char>(random()));  // some bytes that do not compress
  }
  profile::StringSink packed;
  {
    profile::GzipSink gzip(packed);
    // The 70,000-byte writes do not line up with record boundaries, so the sink is fed arbitrary
    // chunks.
    for (std::size_t at = 0; at < input.size(); at += 70000) {
      ASSERT_TRUE(gzip.write(std::string_view(input).substr(at, 70000)));
    }
    // finish runs inside the scope, before the sink is destroyed, so that its result can be
    // checked.
    ASSERT_TRUE(gzip.finish());
  }
  ASSERT_LT(packed.text.size(), input.size() / 2);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The buffer is one byte larger than the input, so an output longer than the input would show up
  // as a size mismatch.
  std::string output(input.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed.text.data());
  z.avail_in = static_cast<uInt>(packed.text.size());
  z.next_out = reinterpret_cast<Bytef*>(output.data());
  z.avail_out = static_cast<uInt>(output.size());
  // The whole stream inflates in one call because the output buffer is large enough to hold it.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  output.resize(output.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(output, input);
}

// A sink that takes `room` bytes, then fails.
class FullSink final : public profile::ByteSink {
 public:
  // room_ counts the bytes still accepted. A write larger than what is left fails whole and
  // consumes nothing.
  explicit FullSink(std::size_t room) : room_(room) {}
  Result<void> write(std::string_view bytes) override {
    if (bytes.size() > room_) return std::unexpected(Error("No space left on device (os error 28)"));
    room_ -= bytes.size();
    return {};
  }

 private:
  std::size_t room_;
};

TEST(TraceWriter, TheSinksFailureReachesTheCaller) {
  // 20,000 samples make a trace of more than 100,000 bytes, so both rooms fail: 0 on the first
  // write, and 100,000 partway through.
  std::vector<Sample> samples(20000, Sample{.start = 0, .end = 10});
  const auto report = make_report(1000, {{0, samples}});
  for (std::size_t room : {0u, 100000u}) {
    FullSink sink(room);
    const auto written = profile::write_trace(report, {}, sink);
    ASSERT_FALSE(written);
    // The sink's message reaches the caller unchanged, not wrapped in another error.
    EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
  }
}

}  // namespace
}  // namespace zyr::test
