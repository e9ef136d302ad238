// The profile authoring tools: JSON descriptions, the streaming file writer
// and the synthetic generator, each checked by reading back what it wrote.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/run_program.hpp"
#include "profile/profile_report.hpp"
#include "profile_fixtures.hpp"
#include "tools/profile/profile_description.hpp"
#include "tools/profile/synthetic.hpp"

namespace zyr::test {
namespace {

using namespace tools::profile;
using profile::ProfileReport;

package::PackageResult<ProfileReport> read(const std::vector<std::uint8_t>& bytes) {
  // Wraps the vector in a span, so reading needs no file.
  return ProfileReport::read(std::span<const std::uint8_t>(bytes));
}

// Each value sits at an edge: clockHz is the uint64 maximum, startCycle is the uint32 maximum with
// an end below it, one tile has null samples, the operation is given as hex bytes and one metadata
// entry has no name. All of these must read back as written.
TEST(ProfileDescription, WritesWhatItDescribes) {
  const auto p = parse_description(R"({
    "schemaVersion": 3, "clockHz": 18446744073709551615,
    "tiles": [
      { "physicalTile": 4, "samples": null },
      { "physicalTile": 5, "samples": [
          { "startCycle": 4294967295, "endCycle": 3,
            "step": { "localIndex": 7, "phase": 2, "epoch": 1, "kind": "synchronization",
                      "operation": {"hex": "c3a9"}, "kernel": "k",
                      "metadata": [ { "name": "a", "value": "" }, { "value": "v" } ] } },
          { "startCycle": 1 } ] } ] })");
  ASSERT_TRUE(p) << p.error().message();
  const auto r = read(encode(*p));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->clock_hz(), 18446744073709551615ULL);
  ASSERT_EQ(r->tiles().size(), 2u);
  // A null samples list reads back as an empty list.
  EXPECT_TRUE(r->tiles()[0].samples.empty());
  const auto& s = r->tiles()[1].samples;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].start_cycle, 4294967295u);
  // An end below the start is kept as written, not reordered.
  EXPECT_EQ(s[0].end_cycle, 3u);
  EXPECT_EQ(s[0].step.local_index, 7u);
  EXPECT_EQ(s[0].step.kind, profile::StepKind::Synchronization);
  // The hex form c3a9 becomes exactly those two bytes of text.
  EXPECT_EQ(r->text(s[0].step.operation), "\xc3\xa9");
  const auto m = r->metadata(s[0].step.metadata);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].name, "a");
  // A metadata entry with no name reads back with an empty name.
  EXPECT_EQ(m[1].name, "");
  EXPECT_EQ(m[1].value, "v");
  EXPECT_EQ(s[1].step.kind, profile::StepKind::Exchange);  // null step
}

// The description parser does not check the kind range or UTF-8. Kind 4 and the byte ff both parse
// and encode, and are refused only by the reader.
TEST(ProfileDescription, RawKindsAndBytesReachTheReader) {
  const auto kind = parse_description(R"({"tiles": [{"samples": [{"step": {"kind": 4}}]}]})");
  ASSERT_TRUE(kind);
  EXPECT_EQ(read(encode(*kind)).error().message(), "unknown schema enum value: 4");
  const auto bytes = parse_description(R"({"tiles": [{"samples": [{"step": {"kernel": {"hex": "ff"}}}]}]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(read(encode(*bytes)).error().kind(), package::PackageError::Kind::Utf8);
}

// Each message begins with a path from $ down to the faulty value. 4294967296 is one past the
// uint32 range, and "start" is refused as a key because the field is startCycle.
TEST(ProfileDescription, ErrorsNameThePlace) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"([])", "$: expected an object"},
      {R"({"tiles": [{"samples": [{"step": {"kind": "busy"}}]}]})",
       "$.tiles[0].samples[0].step.kind: unknown kind \"busy\""},
      {R"({"tiles": [{"physicalTile": 4294967296}]})",
       "$.tiles[0].physicalTile: expected an unsigned number up to 4294967295"},
      {R"({"tiles": [{"samples": [{"step": {"kernel": 5}}]}]})",
       "$.tiles[0].samples[0].step.kernel: expected a string or {\"hex\": ...}"},
      {R"({"tiles": {}})", "$.tiles: expected an array"},
      {R"({"tiles": [{"samples": [{"start": 1}]}]})", "$.tiles[0].samples[0]: unknown key \"start\""},
  };
  for (const auto& c : cases) {
    const auto p = parse_description(c.json);
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error().message(), c.message);
  }
  // Malformed JSON also fails; its message is not checked.
  EXPECT_FALSE(parse_description("{"));
}

// slurp returns text, so the bytes are copied out for comparison with the encoder's byte vector.
std::vector<std::uint8_t> slurp_bytes(const std::filesystem::path& path) {
  const auto s = slurp(path);
  return {s.begin(), s.end()};
}

// The writer is given the version, clock and tile count (three here) up front, then takes the
// tiles one at a time. The finished file must match encode(p) byte for byte, including the last
// tile, whose samples are null.
TEST(ProfileFileWriter, StreamsTheSameBytesAsTheEncoder) {
  ProfileText p = profile_text(77, worked_example(), 2);
  p.tiles.push_back({.physical_tile = 9, .samples = std::nullopt});
  TempDir dir;
  const auto path = (dir / "p.bin").string();
  auto w = ProfileFileWriter::create(path, 2, 77, p.tiles.size());
  ASSERT_TRUE(w);
  for (const auto& t : p.tiles) ASSERT_TRUE(w->write_tile(t));
  // The refused call leaves the file unchanged, since the byte comparison after finish still
  // holds.
  EXPECT_FALSE(w->write_tile(p.tiles[0]));  // one more than announced
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(slurp_bytes(path), encode(p));
}

// With wrap set, cycle counts are expected to roll over somewhere in the 400 samples. Five phases
// by two epochs must produce all ten phase and epoch pairs.
TEST(SyntheticProfile, DeterministicShapedAndWrapping) {
  const SyntheticOptions o{.tiles = 3,
                           .samples = 400,
                           .kernels = 20,
                           .operations = 30,
                           .epochs = 2,
                           .phases = 5,
                           .metadata = 3,
                           .seed = 9,
                           .wrap = true};
  // Two calls with the same options and tile index must give identical samples.
  const TileText a = synthetic_tile(o, 1), b = synthetic_tile(o, 1);
  ASSERT_EQ(a.samples->size(), 400u);
  bool wrapped = false;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  for (std::size_t i = 0; i < a.samples->size(); ++i) {
    const auto &x = (*a.samples)[i], &y = (*b.samples)[i];
    EXPECT_EQ(x.start_cycle, y.start_cycle);
    EXPECT_EQ(x.step->kernel, y.step->kernel);
    // A wrap shows up either as a sample that ends before it starts or as a start below the tile's
    // first start.
    wrapped |= x.end_cycle < x.start_cycle || x.start_cycle < a.samples->front().start_cycle;
    phases.insert({x.step->phase, x.step->epoch});
    EXPECT_EQ(x.step->metadata.size(), 3u);
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(phases.size(), 10u);
  // Another tile index must give different samples, starting with the first start cycle.
  EXPECT_NE((*synthetic_tile(o, 2).samples)[0].start_cycle, a.samples->front().start_cycle);
}

// No clock option is given, so the report must read back at 1.33 GHz. It holds 4 tiles of 50
// samples, 200 in all, and the CSV must list those same samples in the model's tile order.
TEST(SyntheticProfile, ToolWritesReportAndCsvOfTheSameSamples) {
  TempDir dir;
  const auto report = (dir / "s.bin").string(), csv = (dir / "s.csv").string();
  const auto r = run_program({ZYR_PROFILE_TOOL, "generate", report, "--tiles", "4", "--samples", "50", "--kernels", "6",
                              "--phases", "3", "--epochs", "2", "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  auto mapped = MappedFile::open(report);
  ASSERT_TRUE(mapped);
  const auto model = ProfileReport::read(std::move(*mapped));
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->clock_hz(), 1'330'000'000u);
  EXPECT_EQ(model->sample_count(), 200u);

  std::istringstream lines(slurp(csv));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "physical_tile,start_cycle,end_cycle,local_index,phase,epoch,kind,operation,kernel,metadata");
  std::size_t rows = 0;
  for (const auto& tile : model->tiles()) {
    for (const auto& s : tile.samples) {
      ASSERT_TRUE(std::getline(lines, line));
      // Indexed by the StepKind value, so the order exchange, compute, synchronization, idle is
      // what the CSV kind column is checked against.
      const char* kinds[] = {"exchange", "compute", "synchronization", "idle"};
      std::string meta;
      for (const auto& m : model->metadata(s.step.metadata)) {
        // Pairs are written as name=value, with a semicolon between pairs and none before the
        // first.
        meta += (meta.empty() ? "" : ";") + std::string(m.name) + "=" + std::string(m.value);
      }
      EXPECT_EQ(line, fmt::format("{},{},{},{},{},{},{},{},{},{}", tile.physical_tile, s.start_cycle, s.end_cycle,
                                  s.step.local_index, s.step.phase, s.step.epoch, kinds[static_cast<int>(s.step.kind)],
                                  model->text(s.step.operation), model->text(s.step.kernel), meta));
      ++rows;
    }
  }
  EXPECT_EQ(rows, 200u);
  // No row may follow the last sample.
  EXPECT_FALSE(std::getline(lines, line));
}

// write turns a JSON description into a report file that reads back with the described values. A
// description path that does not exist ends with status 1.
TEST(ProfileTool, WritesADescription) {
  TempDir dir;
  write_bytes(dir / "d.json", R"({"clockHz": 8, "tiles": [{"physicalTile": 2, "samples": [{"endCycle": 5}]}]})");
  const auto out = (dir / "d.bin").string();
  const auto r = run_program({ZYR_PROFILE_TOOL, "write", (dir / "d.json").string(), out});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto model = read(slurp_bytes(out));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tiles()[0].samples[0].end_cycle, 5u);
  // none.json is never written, so the tool cannot open its input.
  EXPECT_EQ(run_program({ZYR_PROFILE_TOOL, "write", (dir / "none.json").string(), out}).status, 1);
}

}  // namespace
}  // namespace zyr::test
