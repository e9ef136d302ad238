// profile-timeline as a user runs it: the trace agrees with profile-query on
// the same report and filters, threads are named and sorted, the clock and
// counter-wrap rules are the query engine's, the compressed trace is the
// same document, the picture renders, and bad names or unwritable outputs
// fail cleanly without leaving a file behind.
#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "common/run_program.hpp"
#include "png_pixels.hpp"
#include "profile_fixtures.hpp"

namespace zyr::test {
namespace {

using profile::StepKind;
using json = nlohmann::json;

// Tiles out of order, a tile listed twice, a tile without samples, a counter
// that wraps, a sample whose end is below its start, a zero-length sample,
// texts that need escaping and metadata.
std::vector<Tile> mixed_tiles() {
  // Tile 1 is the wrapping counter. Its first sample runs from 0xFFFFFFF0 past 2^32 to 0x10, which
  // is 32 cycles. Its last sample runs from 0x50 down to 0x40 and is read as 2^32 − 0x10 cycles.
  // Tile 5 appears twice with one sample each, and tile 7 has none.
  return {
      {3,
       {{.start = 100, .end = 150, .kernel = "k1", .operation = "mm/fwd", .phase = 1},
        {.start = 150, .end = 180, .kernel = "", .operation = "ex/0", .phase = 1, .kind = StepKind::Exchange},
        {.start = 180, .end = 185, .kernel = "", .operation = "sync", .phase = 1, .kind = StepKind::Synchronization},
        {.start = 185, .end = 300, .kernel = "k2", .operation = "conv", .phase = 2},
        {.start = 300, .end = 320, .kernel = "", .operation = "idle", .phase = 2, .kind = StepKind::Idle},
        {.start = 320, .end = 320, .kernel = "k2", .operation = "conv", .phase = 2}}},
      {1,
       {{.start = 0xFFFFFFF0u, .end = 0x10, .kernel = "k1", .operation = "mm/fwd", .phase = 1},
        {.start = 0x10, .end = 0x40, .kernel = "", .operation = "ex/1", .phase = 2, .kind = StepKind::Exchange},
        {.start = 0x50, .end = 0x40, .kernel = "k2", .operation = "conv", .phase = 2}}},
      {0,
       {{.start = 7,
         .end = 19,
         .kernel = "k1",
         .operation = "op \"q\" \\ x",
         .phase = 1,
         .metadata = {{"layer", "fc1"}, {"dtype", "i8"}}}}},
      {5, {{.start = 0, .end = 10, .kernel = "k1", .operation = "mm/fwd", .phase = 1}}},
      {7, {}},
      {5, {{.start = 5, .end = 25, .kernel = "", .operation = "ex/2", .phase = 2, .kind = StepKind::Exchange}}},
  };
}

// Each test gets a fresh temporary directory in dir_ for its reports and outputs, and it runs the
// real command-line binary as a child process.
class TimelineCli : public testing::Test {
 protected:
  std::string write_report(const std::string& name, std::uint64_t clock, const std::vector<Tile>& tiles) {
    const auto path = dir_ / name;
    // The report is built from text by the fixtures' encoder, so each test states its samples in
    // place.
    const auto bytes = encode(profile_text(clock, tiles));
    write_bytes(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }
  static ProgramResult run(std::vector<std::string> args) {
    // ZYR_CLI, the path of the binary under test, becomes the first argument, so callers pass only
    // the subcommand and its options.
    args.insert(args.begin(), ZYR_CLI);
    return run_program(args);
  }
  // Runs profile-timeline and returns the trace document.
  json timeline(const std::string& report, const std::vector<std::string>& extra, std::string* line = nullptr) {
    // Every call writes the same t.json, so each call overwrites the previous trace and the
    // returned document is always from the latest run.
    const std::string out = (dir_ / "t.json").string();
    std::vector<std::string> args = {"profile-timeline", report, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run(args);
    // A failure is recorded but is not fatal, so the parse below still runs on whatever was
    // written.
    EXPECT_EQ(r.status, 0) << r.err;
    if (line != nullptr) *line = report_lines(r.out);
    return json::parse(slurp(out));
  }
  static std::vector<json> complete_events(const json& doc) {
    std::vector<json> events;
    for (const auto& e : doc["traceEvents"]) {
      // Only complete ("X") events are samples. The metadata ("M") events that name and sort
      // threads are left out.
      if (e["ph"] == "X") events.push_back(e);
    }
    return events;
  }

  TempDir dir_;
};

TEST_F(TimelineCli, TraceAgreesWithProfileQueryPerKind) {
  const std::uint64_t clock = 1'330'000'000;
  const auto report = write_report("mixed.bin", clock, mixed_tiles());
  // Each filter set goes unchanged to both commands, so any difference in selection shows up as a
  // count or cycle mismatch. The empty kernel string is passed as its own argument.
  const std::vector<std::vector<std::string>> filter_cases = {
      {},
      {"--kind", "compute"},
      {"--tile", "1", "--tile", "3"},
      {"--phase", "2"},
      {"--kernel", "k1"},
      {"--kernel", ""},
      {"--operation-contains", "ex"},
      {"--kind", "exchange", "--tile", "5", "--phase", "2"},
  };
  for (const auto& filters : filter_cases) {
    SCOPED_TRACE(testing::PrintToString(filters));
    // Grouping by kind gives one workCycles value per kind, and each group's name is matched
    // against the cat of the events below.
    std::vector<std::string> query_args = {"profile-query", report, "--group-by", "kind", "--limit", "0", "--json"};
    query_args.insert(query_args.end(), filters.begin(), filters.end());
    const auto q = run(query_args);
    ASSERT_EQ(q.status, 0) << q.err;
    const json expected = json::parse(report_lines(q.out));
    std::map<std::string, std::uint64_t> work;
    for (const auto& g : expected["groups"]) work[g["name"]] = g["workCycles"];

    std::string line;
    const json doc = timeline(report, filters, &line);
    const auto events = complete_events(doc);
    // There must be exactly one complete event for each sample that the query counted under the
    // same filters.
    EXPECT_EQ(events.size(), expected["matchedSampleCount"].get<std::size_t>());
    EXPECT_TRUE(line.starts_with("events=" + std::to_string(events.size()) + " ")) << line;

    std::map<std::string, std::uint64_t> cycles;
    std::map<std::string, double> microseconds;
    for (const auto& e : events) {
      for (const char* key : {"name", "cat", "ph", "ts", "dur", "pid", "tid"}) ASSERT_TRUE(e.contains(key)) << e;
      EXPECT_TRUE(e["name"].is_string() && e["cat"].is_string());
      EXPECT_TRUE(e["ts"].is_number() && e["dur"].is_number());
      EXPECT_EQ(e["pid"], 1);
      for (const char* key : {"kernel", "phase", "epoch", "localIndex", "offsetCycles", "cycles", "metadata"}) {
        ASSERT_TRUE(e["args"].contains(key)) << e;
      }
      // Cycles are exact integers in args, so the per-kind sums must equal the query's workCycles
      // exactly. ts and dur are floating-point microseconds and are checked with a tolerance.
      const std::uint64_t c = e["args"]["cycles"], offset = e["args"]["offsetCycles"];
      cycles[e["cat"]] += c;
      microseconds[e["cat"]] += e["dur"].get<double>();
      // ts is offsetCycles converted to microseconds: at 1.33 GHz, an offset of 1330 cycles is 1
      // µs. The tolerance grows with the offset to allow for rounding.
      EXPECT_NEAR(e["ts"].get<double>(), static_cast<double>(offset) * 1e6 / clock, 1e-9 * (1 + offset)) << e;
    }
    EXPECT_EQ(cycles, work);
    for (const auto& [kind, w] : work) {
      // The summed durations per kind convert the same work cycles, so they agree with the query
      // within rounding.
      EXPECT_NEAR(microseconds[kind], static_cast<double>(w) * 1e6 / clock, 1e-9 * static_cast<double>(w)) << kind;
    }
  }
}

TEST_F(TimelineCli, ThreadsAreNamedTilesInAscendingOrder) {
  const auto report = write_report("mixed.bin", 1000000, mixed_tiles());
  // Expected thread ids are listed in ascending order. Asking for tile 9, which the report lacks,
  // gives no threads at all.
  const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> cases = {
      {{}, {0, 1, 3, 5, 7}},  // 5 once although listed twice; 7 without samples
      {{"--tile", "5", "--tile", "1"}, {1, 5}},
      {{"--tile", "9"}, {}},
  };
  for (const auto& [filters, tiles] : cases) {
    SCOPED_TRACE(testing::PrintToString(filters));
    std::string line;
    const json doc = timeline(report, filters, &line);
    std::vector<int> named, sort_index;
    for (const auto& e : doc["traceEvents"]) {
      // Threads are named through metadata events whose tid is the physical tile number.
      if (e["ph"] != "M" || e["name"] != "thread_name") continue;
      named.push_back(e["tid"]);
      EXPECT_EQ(e["args"]["name"], "tile " + std::to_string(e["tid"].get<int>()));
    }
    EXPECT_EQ(named, tiles);
    for (const auto& e : doc["traceEvents"]) {
      // There is one sort index per named thread, and the indices ascend in the same order as the
      // tiles.
      if (e["name"] == "thread_sort_index") sort_index.push_back(e["args"]["sort_index"]);
    }
    EXPECT_EQ(sort_index.size(), tiles.size());
    EXPECT_TRUE(std::is_sorted(sort_index.begin(), sort_index.end()));
    // The summary line counts distinct tiles, so tile 5, listed twice, counts once.
    EXPECT_NE(line.find(" tiles=" + std::to_string(tiles.size()) + " "), std::string::npos) << line;
    // Every complete event is on a named thread.
    for (const auto& e : complete_events(doc)) {
      EXPECT_TRUE(std::find(tiles.begin(), tiles.end(), e["tid"].get<int>()) != tiles.end()) << e;
    }
  }
}

TEST_F(TimelineCli, EventsCarryTheStepAndEscapedTexts) {
  const auto report = write_report("mixed.bin", 1000000, mixed_tiles());
  // Tile 0 holds the only sample whose operation contains quotes and a backslash. Parsing the JSON
  // gives back the raw text, which shows the writer escaped it.
  const json doc = timeline(report, {"--tile", "0"});
  const auto events = complete_events(doc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "op \"q\" \\ x");
  EXPECT_EQ(events[0]["cat"], "compute");
  EXPECT_EQ(events[0]["args"]["kernel"], "k1");
  EXPECT_EQ(events[0]["args"]["phase"], 1);
  // Metadata pairs become a JSON object keyed by name.
  EXPECT_EQ(events[0]["args"]["metadata"], json({{"layer", "fc1"}, {"dtype", "i8"}}));
  EXPECT_EQ(events[0]["dur"], 12);  // 12 cycles at 1 MHz
}

// Offsets run on from the tile's first sample across the counter's wrap; a
// sample ending below its start lasts almost 2^32 cycles, as in the query
// engine. With a clock of 0 every time is 0, as every millisecond value of
// the query engine is, while the cycles stay exact.
TEST_F(TimelineCli, WrapAndZeroClockFollowTheQueryEngine) {
  // Expected ts and dur are in microseconds. At 1 MHz they equal the cycle counts: offsets 0, 0x20
  // and 0x60, and lengths 0x20, 0x30 and 0xFFFFFFF0.
  struct Case {
    std::uint64_t clock;
    std::vector<double> ts, dur;
  };
  const std::vector<Case> cases = {
      {1000000, {0, 32, 96}, {32, 48, 4294967280.0}},
      {0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    // The same file name is rewritten for each clock, so the second case reads its own report.
    const auto report = write_report("wrap.bin", c.clock, mixed_tiles());
    const auto events = complete_events(timeline(report, {"--tile", "1"}));
    ASSERT_EQ(events.size(), 3u);
    std::vector<double> ts, dur;
    std::vector<std::uint64_t> offsets, cycles;
    for (const auto& e : events) {
      ts.push_back(e["ts"]);
      dur.push_back(e["dur"]);
      offsets.push_back(e["args"]["offsetCycles"]);
      cycles.push_back(e["args"]["cycles"]);
    }
    EXPECT_EQ(ts, c.ts);
    EXPECT_EQ(dur, c.dur);
    // Offsets are counted from tile 1's first sample at 0xFFFFFFF0. Across the wrap, 0x10 is 0x20
    // cycles later and 0x50 is 0x60 cycles later, whatever the clock.
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0x20, 0x60}));
    EXPECT_EQ(cycles, (std::vector<std::uint64_t>{0x20, 0x30, 0xFFFFFFF0u}));
    const auto q = run({"profile-query", report, "--tile", "1", "--json"});
    // The query's span ends where the last sample ends: its offset 0x60 plus its near-2^32 length,
    // which matches the timeline's axis.
    EXPECT_EQ(json::parse(report_lines(q.out))["profileSpanCycles"], 0x60 + 0xFFFFFFF0ull);
  }
}

// The window is [from, to) on each tile's unwrapped axis; samples that
// overlap it are kept whole, a zero-length one when its offset is inside.
TEST_F(TimelineCli, CycleWindowKeepsOverlappingSamples) {
  // Tile 0 starts at 1000, so its offsets are 0, 10, 20 (zero length), 20 and 30. Tile 1 wraps as
  // in mixed_tiles and has offsets 0, 0x20 and 0x60.
  const auto report = write_report(
      "window.bin", 1000000,
      {{0,
        {{.start = 1000, .end = 1010},
         {.start = 1010, .end = 1020},
         {.start = 1020, .end = 1020},
         {.start = 1020, .end = 1030},
         {.start = 1030, .end = 1040}}},
       {1, {{.start = 0xFFFFFFF0u, .end = 0x10}, {.start = 0x10, .end = 0x40}, {.start = 0x50, .end = 0x60}}}});
  // With [10, 30), the sample at 0 is dropped because its end, 10, is not inside the window, while
  // the zero-length sample at 20 is kept. From 25 on, that zero-length sample at 20 falls before
  // the window and goes, while the overlapping [20, 30) stays.
  const std::vector<std::pair<std::vector<std::string>, std::multiset<std::uint64_t>>> cases = {
      {{"--tile", "0", "--from-cycle", "10", "--to-cycle", "30"}, {10, 20, 20}},
      {{"--tile", "0", "--from-cycle", "25"}, {20, 30}},
      {{"--tile", "0", "--to-cycle", "10"}, {0}},
      {{"--tile", "1", "--from-cycle", "32"}, {0x20, 0x60}},  // after the wrap
  };
  for (const auto& [args, offsets] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::multiset<std::uint64_t> kept;
    for (const auto& e : complete_events(timeline(report, args)))
      kept.insert(e["args"]["offsetCycles"].get<std::uint64_t>());
    EXPECT_EQ(kept, offsets);
  }
}

TEST_F(TimelineCli, CompressedTraceIsTheSameDocument) {
  const auto report = write_report("mixed.bin", 1330000000, mixed_tiles());
  // The output suffix alone selects the format, so the same report is written once plain and once
  // compressed.
  const std::string plain = (dir_ / "t.json").string(), packed = (dir_ / "t.json.gz").string();
  ASSERT_EQ(run({"profile-timeline", report, "-o", plain}).status, 0);
  const auto r = run({"profile-timeline", report, "-o", packed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(report_lines(r.out).find("output=\"" + packed + "\""), std::string::npos);

  const std::string compressed = slurp(packed);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);  // gzip framing only
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  char buffer[4096];
  int code = Z_OK;
  // Inflate into a fixed buffer until zlib stops returning Z_OK. The stream is good only if it
  // stopped at Z_STREAM_END rather than on an error code.
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(code, Z_STREAM_END);
  // The decompressed bytes must be identical to the plain trace, not merely an equivalent JSON
  // document.
  EXPECT_EQ(text, slurp(plain));
}

// The picture, rendered by a real SVG renderer: the PNG has the layout's
// size (fixed width; rows share a bounded height, tiles grouped into bands
// beyond 160 rows) and shows the kinds' colours.
TEST_F(TimelineCli, PictureRendersAtTheLayoutsSize) {
  const std::string renderer = ZYR_RSVG_CONVERT;
  // The renderer path is built in, and if it is absent the test fails instead of being skipped.
  ASSERT_TRUE(std::filesystem::exists(renderer)) << "rsvg-convert not found; scripts/setup installs librsvg2-bin";
  std::vector<Tile> many;
  // 500 tiles share the same four steps, giving more tiles than the 160-row limit, so they are
  // grouped into bands.
  for (std::uint32_t t = 0; t < 500; ++t) {
    many.push_back({t,
                    {{.start = 0, .end = 600, .phase = 0},
                     {.start = 600, .end = 1000, .phase = 1, .kind = StepKind::Exchange},
                     {.start = 1000, .end = 1100, .phase = 1, .kind = StepKind::Synchronization},
                     {.start = 1100, .end = 1200, .phase = 1, .kind = StepKind::Idle}}});
  }
  struct Case {
    std::string name;
    std::vector<Tile> tiles;
    std::uint32_t height;
    std::string row_label;
  };
  // Expected heights: mixed has five distinct tiles, each on a 24-pixel row. many groups its 500
  // tiles four to a band, giving 125 bands of 5 pixels, each labelled by its tile range.
  const std::vector<Case> cases = {
      {"mixed", mixed_tiles(), 78 + 5 * 24 + 46, ">tile 7<"},
      {"many", many, 78 + 125 * 5 + 46, ">tiles 0\u20133<"},  // 4 tiles per row
  };
  const std::array<std::uint8_t, 3> compute = {0x4e, 0x79, 0xa7}, exchange = {0xf2, 0x8e, 0x2b};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = write_report(c.name + ".bin", 1330000000, c.tiles);
    const std::string svg = (dir_ / (c.name + ".svg")).string(), png = (dir_ / (c.name + ".png")).string();
    const auto r = run({"profile-timeline", report, "-o", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(svg).find(c.row_label), std::string::npos);
    const auto rendered = run_program({renderer, svg, "-o", png});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const auto pixels = read_png(slurp(png));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 1112u);
    EXPECT_EQ(pixels->height, c.height);
    // Counts the distinct colours across all pixels; the compute and exchange colours must be
    // among them.
    std::set<std::array<std::uint8_t, 3>> colours(pixels->rgb.begin(), pixels->rgb.end());
    EXPECT_GT(colours.size(), 8u);
    EXPECT_TRUE(colours.contains(compute));
    EXPECT_TRUE(colours.contains(exchange));
  }
}

// Usage errors (exit 2) and run-time errors (exit 1) leave no output file
// and no temporary file next to it; an existing output stays as it was.
TEST_F(TimelineCli, FailuresLeaveNoFileBehind) {
  const auto report = write_report("mixed.bin", 1000000, mixed_tiles());
  const auto out = dir_ / "out";
  std::filesystem::create_directories(out);
  // The prepared entries are a directory where an output file is asked for, an existing SVG that a
  // failing run must leave alone, and a hard link that gives the input a second name in the output
  // directory.
  std::filesystem::create_directories(out / "taken.json");  // a directory where the output should go
  write_bytes(out / "old.svg", "old");
  std::filesystem::create_hard_link(report, out / "alias.json");  // the report under an output's name
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string o = out.string();
  // Usage errors: suffixes are matched whole and case-sensitively, an empty path or a missing
  // --output is refused, a window where from equals to is rejected, and an unknown kind is named
  // in the message. Run-time errors: a missing parent directory, a directory in the way, a missing
  // input, and an output that is the input under another name.
  const std::vector<Case> cases = {
      {{report, "-o", o + "/t.txt"}, 2, ".json, .json.gz or .svg"},
      {{report, "-o", o + "/t.JSON"}, 2, ".json, .json.gz or .svg"},
      {{report, "-o", o + "/t.json.gz.part"}, 2, ".json, .json.gz or .svg"},
      {{report, "-o", ""}, 2, "empty"},
      {{report}, 2, "--output"},
      {{report, "-o", o + "/t.json", "--from-cycle", "9", "--to-cycle", "9"}, 2, "--to-cycle"},
      {{report, "-o", o + "/t.json", "--kind", "busy"}, 2, "busy"},
      {{report, "-o", o + "/missing/t.json"}, 1, "write " + o + "/missing/t.json"},
      {{report, "-o", o + "/taken.json"}, 1, "write " + o + "/taken.json"},
      {{(dir_ / "nothing.bin").string(), "-o", o + "/old.svg"}, 1, "No such file"},
      {{report, "-o", o + "/alias.json"}, 1, "is the same file as input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"profile-timeline"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::set<std::string> names;
    // Only the three prepared entries may remain: neither the output nor any temporary file from a
    // half-done write.
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"taken.json", "old.svg", "alias.json"}));
    EXPECT_EQ(slurp(out / "old.svg"), "old");
    // The report behind the hard link keeps its bytes, so the input was not truncated by the
    // attempt to write over it.
    EXPECT_EQ(slurp(out / "alias.json"), slurp(report));
  }
}

}  // namespace
}  // namespace zyr::test
