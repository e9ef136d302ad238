// profile-inspect and profile-query as a user runs them: report lines, the
// JSON document alone, option mapping, and errors with exit status 1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/pipe_input.hpp"
#include "common/run_program.hpp"
#include "profile_fixtures.hpp"

namespace zyr::test {
namespace {

// Each test gets its own fixture and so its own dir_. The write overloads return string paths that
// can be passed straight to a command, and run puts the CLI path ahead of the command and its
// options.
class ProfileCli : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    write_bytes(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }
  // Goes through the fixtures' encoder; if encoding fails, encode records a test failure and an
  // empty file is written.
  std::string write(const std::string& name, std::uint64_t clock, const std::vector<Tile>& tiles) {
    return write(name, encode(profile_text(clock, tiles)));
  }
  static ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), ZYR_CLI);
    return run_program(args);
  }

  TempDir dir_;
};

TEST_F(ProfileCli, InspectCountsTilesAndSamples) {
  const auto r = run({"profile-inspect", ZYR_WORKED_EXAMPLE});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "clockHz=1000000 tiles=2 samples=3\n");
}

// spanCycles 50 equals tile 0's 150 - 100, since tile 1 spans only 22 - 7, and 50 cycles at 1 MHz
// is 0.05 ms. workCycles 45 sums the durations 10, 20 and 15, and max is the longest of them, 20.
TEST_F(ProfileCli, QueryLines) {
  const auto r = run({"profile-query", ZYR_WORKED_EXAMPLE});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out),
            "tiles=2 matched=3/3 spanCycles=50 spanMs=0.050000\n"
            "name=\"k\" phases=1 tiles=2 samples=3 phaseCycles=35 workCycles=45 p95=15 max=20\n");
}

// The output must be one document and nothing else: it opens with '{', ends with the samples array
// and closing brace, and parses whole. With --limit 1, grouping by tile keeps only tile 0 of the
// two tiles.
TEST_F(ProfileCli, QueryJsonIsTheDocumentAlone) {
  const auto r = run({"profile-query", ZYR_WORKED_EXAMPLE, "--json", "--group-by", "tile", "--limit", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string doc = report_lines(r.out);
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.front(), '{');
  EXPECT_TRUE(doc.ends_with("  \"samples\": []\n}\n")) << doc;
  const auto j = nlohmann::json::parse(doc);
  ASSERT_EQ(j["groups"].size(), 1u);
  EXPECT_EQ(j["groups"][0]["name"], "tile 0");
  EXPECT_TRUE(j["atOffset"].is_null());
}

// Tile 0 gets 25 compute samples, each with its own kernel name and an alternating phase, plus one
// exchange sample. Tile 1 adds a second k100, so there are 27 samples under 26 distinct names.
TEST_F(ProfileCli, QueryOptionsMapOntoTheEngine) {
  std::vector<Sample> samples;
  for (std::uint32_t i = 0; i < 25; ++i) {
    samples.push_back({.start = i * 10, .end = i * 10 + 5, .kernel = "k" + std::to_string(100 + i), .phase = i % 2});
  }
  // This sample ends at 310, so every query below reports spanCycles=310 (0.31 ms at 1 MHz),
  // whether filtered or not.
  samples.push_back({.start = 300, .end = 310, .kernel = "x", .kind = profile::StepKind::Exchange});
  const auto path = write("many.bin", 1000000, {{0, samples}, {1, {{.start = 0, .end = 4, .kernel = "k100"}}}});
  const auto count_lines = [](const ProgramResult& r) {
    const auto text = report_lines(r.out);
    return std::count(text.begin(), text.end(), '\n');
  };
  // Grouping by name gives 26 groups; without a limit option, output stops at 20 of them after the
  // header.
  EXPECT_EQ(count_lines(run({"profile-query", path})), 1 + 20);  // default limit
  // A limit of 0 lifts the cap: the header plus all 26 groups.
  EXPECT_EQ(count_lines(run({"profile-query", path, "--limit", "0"})), 1 + 26);
  // compute is StepKind::Compute, whatever its position among the words.
  const auto compute = run({"profile-query", path, "--kind", "compute", "--limit", "0"});
  EXPECT_NE(report_lines(compute.out).find("matched=26/27 "), std::string::npos) << compute.out;
  // Only the exchange sample matches, and its 300-310 run gives 10 in every cycle column.
  const auto exchange = run({"profile-query", path, "--kind", "exchange", "--group-by", "kind"});
  EXPECT_EQ(report_lines(exchange.out),
            "tiles=2 matched=1/27 spanCycles=310 spanMs=0.310000\n"
            "name=\"exchange\" phases=1 tiles=1 samples=1 phaseCycles=10 workCycles=10 p95=10 max=10\n");
  // Repeated --tile and --phase values are one value.
  EXPECT_EQ(report_lines(run({"profile-query", path, "--tile", "1", "--tile", "1", "--phase", "0", "--phase", "0",
                              "--sort-by", "name"})
                             .out),
            "tiles=2 matched=1/27 spanCycles=310 spanMs=0.310000\n"
            "name=\"k100\" phases=1 tiles=1 samples=1 phaseCycles=4 workCycles=4 p95=4 max=4\n");
  // No operation contains "nope", so nothing matches and only the header line is printed.
  const auto ops = run({"profile-query", path, "--operation-contains", "nope", "--kernel", "k100"});
  EXPECT_EQ(report_lines(ops.out), "tiles=2 matched=0/27 spanCycles=310 spanMs=0.310000\n");
}

TEST_F(ProfileCli, ZeroSpanAndQuotedNames) {
  const auto path =
      write("zero.bin", 1000, {{0, {{.start = 5, .end = 5, .kernel = "a\"b\\c\td\x1b\xc2\xa0\xc3\xa9"}}}});
  const auto r = run({"profile-query", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out),
            "tiles=1 matched=1/1 spanCycles=0 spanMs=0.000000\n"
            "name=\"a\\\"b\\\\c\\td\\u{1b}\\u{a0}\xc3\xa9\" phases=1 tiles=1 samples=1 phaseCycles=0 workCycles=0 "
            "p95=0 max=0\n");
}

// Each faulty file goes through both commands. Each run must exit with status 1, start stderr with
// the given message (compared as a prefix) and print no report lines.
TEST_F(ProfileCli, Errors) {
  const std::string missing = (dir_ / "missing.bin").string();
  const struct {
    const char* name;
    std::string path;
    std::string err;
  } cases[] = {
      {"missing file", missing, "Error: No such file or directory (os error 2)\n"},
      {"bad version", write("v4.bin", encode(profile_text(1, worked_example(), 4))),
       "Error: invalid package: unsupported profile schema version 4\n"},
      {"empty file", write("empty.bin", {}), "Error: Cap'n Proto error: Premature EOF."},
  };
  for (const auto& c : cases) {
    for (const char* command : {"profile-inspect", "profile-query"}) {
      const auto r = run({command, c.path});
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
      EXPECT_EQ(report_lines(r.out), "") << c.name;
    }
  }
}

// A report may come through a pipe (process substitution); endless devices
// end in the reader's error after a few bytes instead of filling memory.
TEST_F(ProfileCli, StreamsAndEndlessDevices) {
  // Both pipes carry the report at a 1000 Hz clock, which is what the inspect line shows, unlike
  // the reference file's 1 MHz.
  PipeInput inspect_pipe(encode(profile_text(1000, worked_example())));
  PipeInput query_pipe(encode(profile_text(1000, worked_example())));
  EXPECT_EQ(report_lines(run({"profile-inspect", inspect_pipe.path()}).out), "clockHz=1000 tiles=2 samples=3\n");
  const auto q = run({"profile-query", query_pipe.path()});
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_TRUE(report_lines(q.out).starts_with("tiles=2 matched=3/3 ")) << q.out;
  // Both commands must return status 1 with a Cap'n Proto error on each device.
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    for (const char* command : {"profile-inspect", "profile-query"}) {
      const auto r = run({command, device});
      EXPECT_EQ(r.status, 1) << command << " " << device;
      EXPECT_TRUE(r.err.starts_with("Error: Cap'n Proto error: ")) << r.err;
    }
  }
}

}  // namespace
}  // namespace zyr::test
