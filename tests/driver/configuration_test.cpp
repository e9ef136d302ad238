// Configuration replay on the simulated device: the image checks and their
// order, records applied in file order, HSP records skipped and counted,
// the stop at a record the window refuses, the closing clear of both HSP
// registers, and the log records; read_u32 on its own.
#include <gtest/gtest.h>

#include <limits>

#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

using sim::EventKind;

// One register write of a configuration image: a 32-bit register offset and the value to store
// there.
struct Record {
  std::uint32_t offset, value;
};

// Appends v least significant byte first, so 0x302C becomes the bytes 2C 30 00 00, the
// little-endian order that read_u32 expects.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds an image: the eight magic bytes "ZYRCFG1" plus a zero terminator, then the record count,
// then each record. The count is taken as given, so it can disagree with the records that follow.
// With no records the image is the 12-byte header.
std::vector<std::uint8_t> image(std::uint32_t count, const std::vector<Record>& records) {
  std::vector<std::uint8_t> out{'Z', 'Y', 'R', 'C', 'F', 'G', '1', 0};
  put_u32(out, count);
  for (const auto& r : records) {
    put_u32(out, r.offset);
    put_u32(out, r.value);
  }
  return out;
}

// The consistent form: the count always equals the number of records.
std::vector<std::uint8_t> image(const std::vector<Record>& records) {
  return image(static_cast<std::uint32_t>(records.size()), records);
}

// Register traffic that ends every successful replay: each of the two HSP registers is written
// with 0 and read back as 0, 0x302C first.
const std::vector<std::string> kClear{"write 0x302c 0x0", "read 0x302c 0x0", "write 0x3030 0x0", "read 0x3030 0x0"};

// Expected register traffic for a replay that succeeds: the given record writes followed by the
// closing clear.
std::vector<std::string> with_clear(std::vector<std::string> writes) {
  writes.insert(writes.end(), kClear.begin(), kClear.end());
  return writes;
}

TEST(ReplayConfiguration, ImagesAndTheirEffects) {
  // Byte 6 is the '1' of the magic, so this image differs from a good one in that byte alone.
  auto bad_magic = image({});
  bad_magic[6] = '2';
  auto bad_terminator = image({});
  bad_terminator[7] = 1;
  // Count 1 followed by two records leaves 8 bytes after the declared end.
  auto too_long = image(1, {{0x100, 1}, {0x104, 2}});
  auto eleven = image({});
  // Dropping the last byte cuts the count short, giving 11 bytes, one fewer than the 12-byte
  // header.
  eleven.pop_back();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
    std::vector<std::string> accesses;
  };
  // A refused image must cause no register traffic, not even the clear. A record refused part way
  // stops the replay, so the writes made before it stay and the clear is skipped.
  const std::vector<Case> cases = {
      {"empty image of count 0", image({}), "ok", kClear},
      {"eleven bytes", eleven, "invalid device data: bad configuration image", {}},
      {"nothing at all", {}, "invalid device data: bad configuration image", {}},
      {"seventh magic byte", bad_magic, "invalid device data: bad configuration image", {}},
      {"magic not zero-terminated", bad_terminator, "invalid device data: bad configuration image", {}},
      {"count 2 with one record", image(2, {{0x100, 1}}), "invalid device data: bad configuration image size", {}},
      {"bytes after the last record", too_long, "invalid device data: bad configuration image size", {}},
      {"largest count", image(0xFFFFFFFF, {}), "invalid device data: bad configuration image size", {}},
      {"records in file order, duplicates kept", image({{0x200, 1}, {0x7FFFC, 2}, {0x200, 3}}), "ok",
       with_clear({"write 0x200 0x1", "write 0x7fffc 0x2", "write 0x200 0x3"})},
      {"HSP records skipped in any position", image({{0x302C, 5}, {0x100, 1}, {0x3030, 7}, {0x104, 2}, {0x302C, 9}}),
       "ok", with_clear({"write 0x100 0x1", "write 0x104 0x2"})},
      {"offset beyond the window after two writes",
       image({{0x100, 1}, {0x104, 2}, {0x80000, 3}, {0x108, 4}}),
       "invalid device data: configuration offset 0x80000",
       {"write 0x100 0x1", "write 0x104 0x2"}},
      {"misaligned offset first", image({{0x102, 1}}), "invalid device data: configuration offset 0x102", {}},
  };
  // Each case gets a fresh simulated bench, so register traffic from one case cannot appear in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    EXPECT_EQ(outcome(bench.opened().replay_configuration(c.bytes)), c.message);
    EXPECT_EQ(bench.events().register_accesses(), c.accesses);
  }
}

// The duplicate writes are not merged. Both are sent in file order, so the register holds the
// value of the second one.
TEST(ReplayConfiguration, LaterWriteWinsOnTheDevice) {
  SimBench bench;
  ASSERT_TRUE(bench.opened().replay_configuration(image({{0x200, 1}, {0x200, 3}})));
  EXPECT_EQ(bench.model().registers().peek(0x200), 3u);
}

// The INFO record's count is the one the header declares. A header count of 2 with only one record
// is still logged as 2 before the size check refuses the image.
TEST(ReplayConfiguration, LogsTheCountBeforeTheSizeCheckAndTheSkippedWritesAtTheEnd) {
  {
    SimBench bench;
    driver::Device& device = bench.opened();
    std::vector<nlohmann::json> records = log_records([&] {
      EXPECT_FALSE(device.replay_configuration(image(2, {{0x100, 1}})));
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["message"], "replaying device configuration");
    EXPECT_EQ(records[0]["level"], "INFO");
    EXPECT_EQ(records[0]["register_writes"], 2);
  }
  // The first case has no records. In the second, two of the three records are HSP registers, so
  // the DEBUG record counts 2 skips, while register_writes counts all 3 records.
  for (const auto& [records_in, skipped] :
       std::vector<std::pair<std::vector<Record>, int>>{{{}, 0}, {{{0x3030, 1}, {0x10, 1}, {0x302C, 1}}, 2}}) {
    SimBench bench;
    driver::Device& device = bench.opened();
    std::vector<nlohmann::json> records =
        log_records([&] { EXPECT_TRUE(device.replay_configuration(image(records_in))); });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["register_writes"], records_in.size());
    EXPECT_EQ(records[1]["message"], "discarded captured HSP protocol writes");
    EXPECT_EQ(records[1]["level"], "DEBUG");
    EXPECT_EQ(records[1]["skipped_host_sync_writes"], skipped);
  }
}

TEST(ReplayConfiguration, ClearingFailureIsTheReplaysFailure) {
  // The simulated device keeps register 0x3030 at 2, so the closing clear cannot read back 0.
  SimBench bench("sim:hsp-stuck=0x3030:2");
  driver::Device& device = bench.opened();
  std::vector<nlohmann::json> records;
  records = log_records([&] {
    EXPECT_EQ(outcome(device.replay_configuration(image({{0x100, 1}}))),
              "invalid device data: HSP register 0x3030 did not clear: observed 2");
  });
  // Only the opening record appears: a failed clear ends the replay before the DEBUG record about
  // skipped HSP writes.
  EXPECT_EQ(messages(records), std::vector<std::string>{"replaying device configuration"});
}

// Five bytes leave exactly two offsets, 0 and 1, from which a whole four-byte word can be read.
TEST(ReadU32, ReadsLittleEndianAndRefusesMissingBytes) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  struct Case {
    std::size_t offset;
    std::optional<std::uint32_t> value;
  };
  // Offset max-1 checks that the range test does not wrap: offset + 4 would overflow size_t and
  // look in range.
  const Case cases[] = {
      {0, 0x04030201},   {1, 0x05040302},   {2, std::nullopt},
      {5, std::nullopt}, {6, std::nullopt}, {std::numeric_limits<std::size_t>::max() - 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto r = driver::read_u32(bytes, c.offset);
    if (c.value) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.value);
    } else {
      EXPECT_EQ(outcome(r), "invalid device data: truncated data");
    }
  }
  EXPECT_EQ(outcome(driver::read_u32({}, 0)), "invalid device data: truncated data");
}

}  // namespace
}  // namespace zyr::test
