// ProfileReport::read: the model it builds from a report, and every way a
// report file can be refused, in the order the reader meets the faults.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/child_process.hpp"
#include "common/run_program.hpp"
#include "profile/profile_report.hpp"
#include "profile_fixtures.hpp"
#include "report_text.hpp"

namespace zyr::test {
namespace {

using package::PackageError;
using profile::ProfileReport;
using profile::StepKind;
using tools::profile::MetadataText;
using tools::profile::ProfileText;
using tools::profile::SampleText;
using tools::profile::StepText;
using tools::profile::TileText;

package::PackageResult<ProfileReport> read(const std::vector<std::uint8_t>& bytes) {
  return ProfileReport::read(std::span<const std::uint8_t>(bytes));
}

std::vector<std::uint8_t> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One tile with one sample whose step is given.
ProfileText one_step(StepText step, std::uint32_t schema_version = 1) {
  ProfileText p;
  p.schema_version = schema_version;
  p.clock_hz = 5;
  p.tiles.push_back({.physical_tile = 3, .samples = std::vector<SampleText>{{10, 20, std::move(step)}}});
  return p;
}

TEST(ProfileReportRead, ReferenceEncodedWorkedExample) {
  const auto report = read(file_bytes(ZYR_WORKED_EXAMPLE));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->clock_hz(), 1000000u);
  ASSERT_EQ(report->tiles().size(), 2u);
  EXPECT_EQ(report->sample_count(), 3u);
  const auto& t0 = report->tiles()[0];
  EXPECT_EQ(t0.physical_tile, 0u);
  ASSERT_EQ(t0.samples.size(), 2u);
  EXPECT_EQ(t0.samples[1].start_cycle, 130u);
  EXPECT_EQ(t0.samples[1].end_cycle, 150u);
  const auto& step = t0.samples[1].step;
  EXPECT_EQ(step.local_index, 1u);
  EXPECT_EQ(step.phase, 1u);
  EXPECT_EQ(step.kind, StepKind::Compute);
  EXPECT_EQ(report->text(step.kernel), "k");
  EXPECT_EQ(report->text(step.operation), "op");
  EXPECT_TRUE(report->metadata(step.metadata).empty());
  const auto& t1 = report->tiles()[1];
  ASSERT_EQ(report->metadata(t1.samples[0].step.metadata).size(), 1u);
  EXPECT_EQ(report->metadata(t1.samples[0].step.metadata)[0].name, "layer");
  EXPECT_EQ(report->metadata(t1.samples[0].step.metadata)[0].value, "conv1");
}

TEST(ProfileReportRead, EncoderAndReferenceToolAgree) {
  auto ours = profile_text(1000000, worked_example());
  (*ours.tiles[0].samples)[1].step->local_index = 1;
  (*ours.tiles[1].samples)[0].step->metadata = {{"layer", "conv1"}};
  const auto a = read(encode(ours));
  const auto b = read(file_bytes(ZYR_WORKED_EXAMPLE));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->tiles().size(), b->tiles().size());
  for (std::size_t t = 0; t < a->tiles().size(); ++t) {
    const auto &x = a->tiles()[t], &y = b->tiles()[t];
    ASSERT_EQ(x.samples.size(), y.samples.size());
    for (std::size_t i = 0; i < x.samples.size(); ++i) {
      EXPECT_EQ(x.samples[i].start_cycle, y.samples[i].start_cycle);
      EXPECT_EQ(x.samples[i].step.local_index, y.samples[i].step.local_index);
      EXPECT_EQ(a->text(x.samples[i].step.kernel), b->text(y.samples[i].step.kernel));
      EXPECT_EQ(a->metadata(x.samples[i].step.metadata).size(), b->metadata(y.samples[i].step.metadata).size());
    }
  }
}

TEST(ProfileReportRead, EmptyTileListKeepsTheClock) {
  ProfileText p;
  p.clock_hz = 123;
  const auto report = read(encode(p));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->clock_hz(), 123u);
  EXPECT_TRUE(report->tiles().empty());
  EXPECT_EQ(report->sample_count(), 0u);
}

TEST(ProfileReportRead, NullPointersReadAsEmpty) {
  ProfileText p;
  p.tiles.push_back({.physical_tile = 7, .samples = std::nullopt});
  p.tiles.push_back({.physical_tile = 8, .samples = std::vector<SampleText>{{.start_cycle = 4, .end_cycle = 2}}});
  const auto report = read(encode(p));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->tiles().size(), 2u);
  EXPECT_EQ(report->tiles()[0].physical_tile, 7u);
  EXPECT_TRUE(report->tiles()[0].samples.empty());
  ASSERT_EQ(report->tiles()[1].samples.size(), 1u);
  const auto& s = report->tiles()[1].samples[0];
  // A null step: zero numbers, kind exchange, empty texts, no metadata.
  EXPECT_EQ(s.step.local_index + s.step.phase + s.step.epoch, 0u);
  EXPECT_EQ(s.step.kind, StepKind::Exchange);
  EXPECT_EQ(report->text(s.step.operation), "");
  EXPECT_EQ(report->text(s.step.kernel), "");
  EXPECT_TRUE(report->metadata(s.step.metadata).empty());
  // The end is not related to the start.
  EXPECT_EQ(s.start_cycle, 4u);
  EXPECT_EQ(s.end_cycle, 2u);
}

TEST(ProfileReportRead, SchemaVersionsOneToThreeReadAlike) {
  const StepText step{.phase = 2, .kind = 3, .operation = "o", .kernel = "k", .metadata = {{"a", "b"}}};
  for (std::uint32_t version : {1u, 2u, 3u}) {
    const auto report = read(encode(one_step(step, version)));
    ASSERT_TRUE(report) << version;
    const auto& s = report->tiles()[0].samples[0];
    EXPECT_EQ(s.step.kind, StepKind::Idle);
    EXPECT_EQ(report->text(s.step.operation), "o");
    EXPECT_EQ(report->metadata(s.step.metadata)[0].value, "b");
  }
}

// Every text is stored once: equal texts and metadata lists share their ids.
TEST(ProfileReportRead, RepeatedTextsShareStorage) {
  ProfileText p;
  auto& samples = p.tiles.emplace_back().samples.emplace();
  for (int i = 0; i < 3; ++i) {
    samples.push_back({0, 1, StepText{.operation = "same", .kernel = "same", .metadata = {{"n", "v"}, {"n", "v"}}}});
  }
  const auto report = read(encode(p));
  ASSERT_TRUE(report);
  const auto& s = report->tiles()[0].samples;
  EXPECT_EQ(s[0].step.operation, s[2].step.operation);
  EXPECT_EQ(s[0].step.kernel, s[0].step.operation);
  EXPECT_EQ(s[1].step.metadata, s[2].step.metadata);
  EXPECT_EQ(report->metadata(s[1].step.metadata).size(), 2u);  // equal entries both kept
  EXPECT_EQ(report->text_count(), 4u);                         // "", "same", "n", "v"
}

struct Refusal {
  const char* name;
  ProfileText profile;
  PackageError::Kind kind;
  std::string message;
};

ProfileText with_version(std::uint32_t v) { return one_step(StepText{.kind = 9}, v); }

ProfileText two_samples(StepText first, StepText second) {
  ProfileText p = one_step(std::move(first));
  p.tiles[0].samples->push_back({30, 40, std::move(second)});
  return p;
}

TEST(ProfileReportRead, RefusesInTheReadersOrder) {
  const std::string bad = "ok\xff";
  const std::vector<Refusal> cases = {
      {"version 0", with_version(0), PackageError::Kind::Invalid,
       "invalid package: unsupported profile schema version 0"},
      {"version 4", with_version(4), PackageError::Kind::Invalid,
       "invalid package: unsupported profile schema version 4"},
      {"version max", with_version(4294967295u), PackageError::Kind::Invalid,
       "invalid package: unsupported profile schema version 4294967295"},
      {"kind 4 after a valid sample", two_samples(StepText{.kind = 1}, StepText{.kind = 4}),
       PackageError::Kind::SchemaEnum, "unknown schema enum value: 4"},
      {"operation before kind", one_step(StepText{.kind = 4, .operation = bad}), PackageError::Kind::Utf8,
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2"},
      {"kind before kernel", one_step(StepText{.kind = 7, .kernel = bad}), PackageError::Kind::SchemaEnum,
       "unknown schema enum value: 7"},
      {"kernel", one_step(StepText{.kernel = "\xe2\x82"}), PackageError::Kind::Utf8,
       "invalid UTF-8 text: incomplete utf-8 byte sequence from index 0"},
      {"metadata name before value", one_step(StepText{.metadata = {{"x", "y"}, {bad, "\xff"}}}),
       PackageError::Kind::Utf8, "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2"},
      {"metadata value", one_step(StepText{.metadata = {{"x", "\xc0\x80"}}}), PackageError::Kind::Utf8,
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 0"},
      {"earlier sample first", two_samples(StepText{.kernel = bad}, StepText{.kind = 5}), PackageError::Kind::Utf8,
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    const auto r = read(encode(c.profile));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

// Raw messages for faults the encoder does not make.
std::vector<std::uint8_t> words_to_bytes(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 8);
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

TEST(ProfileReportRead, MalformedStreamsAreCapnpErrors) {
  const auto good = encode(profile_text(1, worked_example()));
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 8);
  std::vector<std::uint8_t> bad_table = good;
  bad_table[4] = 0xff;  // segment 0 claims far more words than there are
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"empty", {}},
      {"shorter than a word", {0, 0, 0}},
      {"truncated", truncated},
      {"segment table", bad_table},
      // Root pointer is a list pointer where a struct is expected.
      {"root kind", words_to_bytes({0x0000000100000000ULL, 0x0000000000000001ULL})},
      // Root struct whose tiles pointer points far outside the segment.
      {"tiles out of bounds",
       words_to_bytes({0x0000000400000000ULL, 0x0001000200000000ULL, 1, 0, 0x000000170fffff01ULL})},
  };
  for (const auto& [name, bytes] : cases) {
    const auto r = read(bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), PackageError::Kind::Capnp) << name;
    EXPECT_TRUE(r.error().message().starts_with("Cap'n Proto error: ")) << name;
  }
}

// A list of empty structs claims half a billion samples in a few bytes; the
// reader refuses it instead of building them.
TEST(ProfileReportRead, AmplifiedListsAreRefused) {
  const auto r = read(words_to_bytes({
      0x0000000800000000ULL,    // one segment of 8 words
      0x0001000200000000ULL,    // root: struct of 2 data words, 1 pointer
      1, 0,                     // schemaVersion 1, clockHz 0
      0x0000001700000001ULL,    // tiles: list of structs, 2 words, right after
      0x0001000100000004ULL,    // tag: 1 tile of 1 data word, 1 pointer
      0,                        // physicalTile 0
      0x0000000700000001ULL,    // samples: list of structs, 0 words, right after
      ((1ULL << 29) - 1) << 2,  // tag: 2^29 - 1 samples of 0 words
  }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PackageError::Kind::Capnp);
  EXPECT_EQ(r.error().message(), "Cap'n Proto error: Exceeded message traversal limit.  See capnp::ReaderOptions.");
}

// Structs smaller than the schema's read their missing fields as defaults.
TEST(ProfileReportRead, ShortStructsReadMissingFieldsAsDefaults) {
  const auto r = read(words_to_bytes({
      0x0000000900000000ULL,  // one segment of 9 words
      0x0001000200000000ULL,  // root
      2, 77,                  // schemaVersion 2, clockHz 77
      0x0000001700000001ULL,  // tiles: list of structs, 2 words
      0x0001000100000004ULL,  // tag: 1 tile
      9,                      // physicalTile 9
      0x0000000f00000001ULL,  // samples: list of structs, 1 word
      0x0000000100000004ULL,  // tag: 1 sample of 1 data word and no pointers
      0x0000001400000010ULL,  // startCycle 16, endCycle 20
  }));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->clock_hz(), 77u);
  ASSERT_EQ(r->tiles().size(), 1u);
  EXPECT_EQ(r->tiles()[0].physical_tile, 9u);
  ASSERT_EQ(r->tiles()[0].samples.size(), 1u);
  const auto& s = r->tiles()[0].samples[0];
  EXPECT_EQ(s.start_cycle, 16u);
  EXPECT_EQ(s.end_cycle, 20u);
  EXPECT_EQ(s.step.kind, StepKind::Exchange);
  EXPECT_EQ(r->text(s.step.kernel), "");
}

TEST(ProfileReportRead, BytesAfterTheMessageAreNotRead) {
  auto bytes = encode(profile_text(9, worked_example()));
  bytes.insert(bytes.end(), {0xff, 0xff, 0xff, 0xff, 0xff});
  const auto r = read(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sample_count(), 3u);
}

TEST(ProfileReportRead, UnalignedBytesAreCopiedOnce) {
  const auto bytes = encode(profile_text(9, worked_example()));
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  const auto r = ProfileReport::read(std::span<const std::uint8_t>(shifted).subspan(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sample_count(), 3u);
}

// The front end passes an open file: mapped when regular, read whole when a pipe.
TEST(ProfileReportRead, FromMappedFileAndPipe) {
  const auto bytes = encode(profile_text(9, worked_example()));
  TempDir dir;
  write_bytes(dir / "p.bin", std::string(bytes.begin(), bytes.end()));
  auto mapped = MappedFile::open((dir / "p.bin").string());
  ASSERT_TRUE(mapped);
  const auto a = ProfileReport::read(std::move(*mapped));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->sample_count(), 3u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  auto piped = MappedFile::from_descriptor(fds[0]);
  ASSERT_TRUE(piped);
  const auto b = ProfileReport::read(std::move(*piped));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->tiles()[1].samples[0].start_cycle, 7u);
}

// A report that shrinks under the mapping while it is read (a profiler still
// writing it) is an I/O error naming the file, never a SIGBUS: run in a
// child process, whose death by signal the runner would not survive.
TEST(ProfileReportRead, ReportThatShrinksWhileReadIsAnIoError) {
  ProfileText p{.schema_version = 1, .clock_hz = 9};
  auto& samples = p.tiles.emplace_back(TileText{0, std::vector<SampleText>{}}).samples;
  for (std::uint32_t i = 0; i < 5000; ++i) samples->push_back({i, i + 1, StepText{.kernel = "k"}});
  const auto bytes = encode(p);
  ASSERT_GT(bytes.size(), 4u * 4096);
  TempDir dir;
  const std::string path = (dir / "growing.bin").string();
  write_bytes(path, std::string(bytes.begin(), bytes.end()));
  const int status = in_child([&] {
    auto mapped = MappedFile::open(path);
    if (!mapped || !mapped->mapped()) return 10;
    if (::truncate(path.c_str(), 4096) != 0) return 11;
    const auto r = ProfileReport::read(std::move(*mapped));
    if (r) return 12;
    return r.error().message() == "I/O error: " + path + ": file shrank while it was being read" ? 0 : 13;
  });
  EXPECT_EQ(status, 0) << "13: wrong error; 128 + N: ended by signal N";
}

// Large enough that the reader hands converted pages of the mapping back
// while it reads; the model must equal the one read from bytes in memory.
TEST(ProfileReportRead, MappedReadReleasingPagesMatchesBytes) {
  const std::vector<std::string> names = {"a", "bb", "ccc", "dddd", "eeeee", "ffffff", "ggggggg"};
  ProfileText p{.schema_version = 1, .clock_hz = 9};
  for (std::uint32_t t = 0; t < 3; ++t) {
    auto& samples = p.tiles.emplace_back(TileText{t, std::vector<SampleText>{}}).samples;
    for (std::uint32_t i = 0; i < 33000; ++i) {
      samples->push_back({i * 3, i * 3 + t + i % 5,
                          StepText{.phase = i % 11, .kernel = names[(i + t) % 7], .metadata = {{"n", names[i % 3]}}}});
    }
  }
  const auto bytes = encode(p);
  TempDir dir;
  write_bytes(dir / "big.bin", std::string(bytes.begin(), bytes.end()));
  auto mapped = MappedFile::open((dir / "big.bin").string());
  ASSERT_TRUE(mapped && mapped->mapped());
  const auto a = ProfileReport::read(std::move(*mapped));
  const auto b = read(bytes);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->sample_count(), 99000u);
  for (std::size_t t = 0; t < 3; ++t) {
    const auto &x = a->tiles()[t].samples, &y = b->tiles()[t].samples;
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(x[i].start_cycle, y[i].start_cycle);
      ASSERT_EQ(x[i].end_cycle, y[i].end_cycle);
      ASSERT_EQ(x[i].step.phase, y[i].step.phase);
      ASSERT_EQ(a->text(x[i].step.kernel), b->text(y[i].step.kernel));
      ASSERT_EQ(a->text(x[i].step.operation), b->text(y[i].step.operation));
      const auto mx = a->metadata(x[i].step.metadata), my = b->metadata(y[i].step.metadata);
      ASSERT_EQ(mx.size(), my.size());
      for (std::size_t m = 0; m < mx.size(); ++m) ASSERT_EQ(mx[m].value, my[m].value);
    }
  }
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// Collects each tile it is handed as report_text prints it, with the texts
// of the report as read so far.
class TextSink final : public profile::TileSink {
 public:
  void tile_read(const ProfileReport& so_far, const profile::TileProfile& tile) override {
    if (first_ == nullptr) first_ = &so_far;
    EXPECT_EQ(&so_far, first_) << "the report read so far moved";
    text += tile_text(so_far, tile);
  }
  std::string text;

 private:
  const ProfileReport* first_ = nullptr;
};

TEST(ProfileReportRead, SinkGetsEachTileWithTheTextsReadSoFar) {
  // Texts and metadata lists first met in the second and third tiles.
  const std::vector<Tile> tiles = {
      {7, {{.start = 1, .end = 5, .kernel = "a", .metadata = {{"n", "1"}}}}},
      {3, {{.start = 2, .end = 9, .kernel = "b", .operation = "new", .metadata = {{"n", "2"}, {"m", "x"}}},
           {.start = 9, .end = 12, .kernel = "a"}}},
      {5, {}},
      {3, {{.start = 0, .end = 1, .kernel = "c", .metadata = {{"n", "1"}}}}},
  };
  const auto bytes = encode(profile_text(25, tiles));
  const auto whole = read(bytes);
  ASSERT_TRUE(whole);

  TextSink sink;
  const auto sunk = ProfileReport::read(std::span<const std::uint8_t>(bytes), sink);
  ASSERT_TRUE(sunk);
  EXPECT_EQ("clock 25\n" + sink.text, report_text(whole));
  EXPECT_EQ(sunk->clock_hz(), 25u);
  EXPECT_EQ(sunk->sample_count(), 4u);
  EXPECT_EQ(sunk->text_count(), whole->text_count());
  ASSERT_EQ(sunk->tiles().size(), tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    EXPECT_EQ(sunk->tiles()[t].physical_tile, tiles[t].physical_tile);
    EXPECT_TRUE(sunk->tiles()[t].samples.empty());
  }

  // A failure in a later tile: the tiles before it were handed over, and
  // the error is the one a read without a sink gives.
  auto broken = profile_text(25, tiles);
  (*broken.tiles[3].samples)[0].step->kind = 9;
  TextSink partial;
  const auto failed = ProfileReport::read(std::span<const std::uint8_t>(encode(broken)), partial);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), read(encode(broken)).error().message());
  EXPECT_EQ(partial.text, sink.text.substr(0, sink.text.find("tile 3\n  0-1")));
}

}  // namespace
}  // namespace zyr::test
