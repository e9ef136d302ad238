// The host call table: built from a host exchange by the package tool,
// encoded and decoded by the contract's codec for the simulated
// application. The round trip checks the builder's choice of calls and the
// encoder against the decoder; the decoder's refusals and the operations
// are checked on their own.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/call_table_codec.hpp"
#include "package/call_table.hpp"
#include "package/package_manifest.hpp"
#include "sim/host_operations.hpp"
#include "support/hex.hpp"

namespace zyr {
namespace {

using contract::HostOperation;
using package::HostCall;
using package::HostExchange;
using package_writer::CallOperation;

// Slices read {page, page_offset, file_offset, size}, as the decoded fields below confirm; the
// second call named plain (0x99) and untabled (0x53) show which calls the builder leaves out of
// the table.
HostExchange two_calls() {
  return HostExchange{
      .startup_mark = 7,
      .command_page = 3,
      .command_offset = 0x10,
      .pages = {{3, 4096}, {4, 4096}},
      .attach_order = {3, 4},
      .calls = {HostCall{.name = "stream",
                         .command = 0x51,
                         .phases = 7,
                         .inputs = {{4, 0, 0, 16}, {4, 0, 16, 16}},
                         .outputs = {{4, 0, 0, 32}},
                         .input_batch_ends = {1, 2},
                         .output_batch_ends = {}},
                HostCall{.name = "plain",
                         .command = 0x52,
                         .phases = 2,
                         .inputs = {{3, 64, 0, 8}},
                         .outputs = {{4, 128, 0, 4}, {4, 256, 4, 0x1'0000'0000}}},
                HostCall{.name = "plain", .command = 0x99, .phases = 9}, HostCall{.name = "untabled", .command = 0x53}},
  };
}

TEST(CallTable, RoundTripsThroughTheSimulatedApplicationsReader) {
  // Each entry names a call, its operation and an operand; stream's 77 is not kept, since only xor
  // keeps its operand.
  const CallOperation ops[] = {{"plain", HostOperation::Xor, 0xA1B2C3D4}, {"stream", HostOperation::Sha256, 77}};
  const auto bytes = package_writer::encode_call_table(two_calls(), ops);
  ASSERT_TRUE(bytes) << bytes.error().message();
  // The encoded table starts with the 8-byte magic "ZYRCALL1".
  EXPECT_EQ(std::memcmp(bytes->data(), "ZYRCALL1", 8), 0);

  // The reader gets the whole rest of tile memory, not just the table.
  std::vector<std::uint8_t> memory = *bytes;
  // Padding to the full capacity with 0xEE makes the decoder rely on the table's own length and
  // ignore the bytes after it.
  memory.resize(contract::kCallTableCapacity, 0xEE);
  const auto table = contract::decode_call_table(memory);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->command_page, 3u);
  EXPECT_EQ(table->command_offset, 0x10u);
  // stream comes first although ops lists plain first, so table order follows the package; only
  // the first call named plain gets an entry.
  ASSERT_EQ(table->calls.size(), 2u)
      << "package order; the second \"plain\" and the call without operation are left out";

  const contract::TableCall& stream = table->calls[0];
  EXPECT_EQ(stream.command, 0x51u);
  EXPECT_EQ(stream.phases, 7u);
  EXPECT_EQ(stream.operation, contract::HostOperation::Sha256);
  EXPECT_EQ(stream.operand, 0u) << "only xor carries its key";
  ASSERT_EQ(stream.inputs.size(), 2u);
  EXPECT_EQ(stream.inputs[1].file_offset, 16u);
  EXPECT_EQ(stream.input_batch_ends, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(stream.output_batch_ends.empty());

  const contract::TableCall& plain = *table->find(0x52);
  EXPECT_EQ(plain.operation, contract::HostOperation::Xor);
  EXPECT_EQ(plain.operand, 0xA1B2C3D4u);
  ASSERT_EQ(plain.outputs.size(), 2u);
  EXPECT_EQ(plain.outputs[1].page, 4u);
  EXPECT_EQ(plain.outputs[1].page_offset, 256u);
  // A size above 32 bits comes back intact, so slice sizes travel as 64-bit values.
  EXPECT_EQ(plain.outputs[1].size, 0x1'0000'0000u);
  EXPECT_EQ(table->find(0x53), nullptr);
  EXPECT_EQ(table->find(0x99), nullptr);
}

TEST(CallTable, WriterRefusesUnknownCallsAndTablesBeyondItsRoom) {
  const CallOperation unknown[] = {{"nope", HostOperation::Copy}};
  const auto a = package_writer::encode_call_table(two_calls(), unknown);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "call table names unknown host call \"nope\"");

  HostExchange big = two_calls();
  // Each slice takes 32 bytes (two u32 and three u64, as RawTable writes them), so 1100 slices
  // need 35200 bytes, more than the 32768 available.
  big.calls[0].inputs.assign(1100, {4, 0, 0, 1});
  big.calls[0].input_batch_ends.clear();
  const CallOperation ops[] = {{"stream", HostOperation::Copy}};
  const auto b = package_writer::encode_call_table(big, ops);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "call table of more than 32768 bytes does not fit in tile memory at 0xe0000");
}

TEST(CallTable, GoesIntoTileZeroWithoutCoveringItsSegments) {
  const CallOperation ops[] = {{"plain", HostOperation::Copy}};
  package_writer::PackageBuilder without_tile0;
  without_tile0.host_exchange = two_calls();
  without_tile0.add_tile(1);
  // The table has no tile to go into without physical tile 0.
  const auto none = package_writer::add_call_table(without_tile0, ops);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the call table needs a tile with physical_tile 0");

  package_writer::PackageBuilder crowded;
  crowded.host_exchange = two_calls();
  auto& tile = crowded.add_tile(0);
  const std::vector<std::uint8_t> image(16, 1);
  // 16 bytes at 0xDFFF8 run to 0xE0008, crossing 0xE0000 where the table goes.
  crowded.add_segment(tile, 0xDFFF8, image);
  const auto overlap = package_writer::add_call_table(crowded, ops);
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().message(), "the call table at 0xe0000 overlaps the segment at 0xdfff8 of tile 0");

  package_writer::PackageBuilder fine;
  fine.host_exchange = two_calls();
  fine.add_tile(0);
  ASSERT_TRUE(package_writer::add_call_table(fine, ops));
  // The table is added as tile 0's only segment, at 0xE0000, and its blob decodes on its own.
  ASSERT_EQ(fine.tiles[0].segments.size(), 1u);
  EXPECT_EQ(fine.tiles[0].segments[0].address, 0xE0000u);
  const auto& blob = fine.blobs()[fine.tiles[0].segments[0].blob];
  EXPECT_TRUE(contract::decode_call_table(blob));
}

// Builds table bytes by hand for the reader's refusals.
struct RawTable {
  // Holds the table being built; u32 and u64 append values little-endian.
  std::vector<std::uint8_t> bytes;
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  // Header with `calls` and the length of everything written once done.
  static RawTable header(std::uint32_t calls) {
    RawTable t;
    t.bytes.assign({'Z', 'Y', 'R', 'C', 'A', 'L', 'L', '1'});
    t.u32(0);
    t.u32(calls);
    t.u32(0);
    t.u32(0);
    t.u64(0);
    return t;
  }
  void call(std::uint32_t operation, std::uint32_t inputs, std::uint32_t input_ends) {
    // Eight u32 words, 32 bytes per call, with the given operation, input count and input batch
    // end count; the rest stay fixed or zero.
    for (const std::uint32_t v : {1u, 2u, operation, 0u, inputs, 0u, input_ends, 0u}) u32(v);
  }
  std::vector<std::uint8_t> done() {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // Writes the total size into the length at offsets 8 to 11, so every call and slice appended
    // earlier falls within it.
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return bytes;
  }
};

TEST(CallTableReader, RefusesWhatItCannotTrust) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases;
  // All-zero bytes lack the magic, so the decoder finds no table.
  cases.push_back({"zeroed memory", std::vector<std::uint8_t>(64), "no call table"});
  {
    auto t = RawTable::header(0).done();
    // The header alone is 32 bytes (0x20); byte 9 set to 1 adds 0x100, giving length 0x120 = 288,
    // more than the bytes given.
    t[9] = 1;  // length 0x120, longer than the bytes
    cases.push_back({"length past the bytes", t, "call table length 288 does not fit"});
  }
  {
    auto t = RawTable::header(1);
    t.call(6, 0, 0);
    cases.push_back({"unknown operation", t.done(), "call 0 has unknown operation 6"});
  }
  {
    auto t = RawTable::header(1);
    // A slice count of 0xFFFFFFFF cannot fit in the table, and is reported as a truncated call.
    t.call(1, 0xFFFFFFFF, 0);
    cases.push_back({"a slice count beyond the table", t.done(), "call 0 is truncated"});
  }
  {
    // The header counts two calls but only one is written.
    auto t = RawTable::header(2);
    t.call(1, 0, 0);
    cases.push_back({"fewer calls than counted", t.done(), "call 1 is truncated"});
  }
  // Each case gives two inputs; the error names the bad end, the repeated 1 in {1, 1} or the 3 in
  // {3}, which is past two inputs.
  for (const auto& ends : {std::vector<std::uint32_t>{1, 1}, std::vector<std::uint32_t>{3}}) {
    auto t = RawTable::header(1);
    t.call(1, 2, static_cast<std::uint32_t>(ends.size()));
    for (int i = 0; i < 2; ++i) {
      // One 32-byte slice: two u32 words, then three u64 words, the last a size of 1.
      t.u32(1);
      t.u32(0);
      t.u64(0);
      t.u64(0);
      t.u64(1);
    }
    for (const auto e : ends) t.u32(e);
    cases.push_back(
        {"bad batch end", t.done(),
         ends.size() == 2 ? "call 0 has an invalid input batch end 1" : "call 0 has an invalid input batch end 3"});
  }
  {
    auto t = RawTable::header(1);
    t.call(1, 1, 0);
    t.u32(1);
    t.u32(0);
    t.u64(0);
    t.u64(0);
    t.u64(1);
    // One extra zero word after the only call, still inside the length done writes.
    t.u32(0);
    cases.push_back({"trailing bytes", t.done(), "call table has bytes after its last call"});
  }
  for (const auto& c : cases) {
    const auto r = contract::decode_call_table(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(HostOperations, ComputeTheDocumentedResults) {
  const std::vector<std::uint8_t> in{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(sim::apply_operation(HostOperation::Copy, 0, in), in);
  EXPECT_EQ(sim::apply_operation(HostOperation::ByteReverse, 0, in), (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1}));
  // The key is applied little-endian per 4-byte word: 0xFF touches bytes 0 and 4, so 1^0xFF = 0xFE
  // and 5^0xFF = 0xFA.
  EXPECT_EQ(sim::apply_operation(HostOperation::Xor, 0x000000FF, in),
            (std::vector<std::uint8_t>{0xFE, 2, 3, 4, 0xFA, 6}));
  // Key bytes 04 03 02 01 repeat: 1^4 = 5, 2^3 = 1, 3^2 = 1, 4^1 = 5, 5^4 = 1, 6^3 = 5.
  EXPECT_EQ(sim::apply_operation(HostOperation::Xor, 0x01020304, in), (std::vector<std::uint8_t>{5, 1, 1, 5, 1, 5}));
  // 0x04030201 + 0x00000605 (the last word zero-padded).
  EXPECT_EQ(sim::apply_operation(HostOperation::WordSum, 0, in), (std::vector<std::uint8_t>{0x06, 0x08, 0x03, 0x04}));
  const std::vector<std::uint8_t> ff(8, 0xFF);
  // 0xFFFFFFFF + 0xFFFFFFFF = 0x1FFFFFFFE, kept to 32 bits as 0xFFFFFFFE, written little-endian.
  EXPECT_EQ(sim::apply_operation(HostOperation::WordSum, 0, ff), (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}))
      << "the sum wraps";
  // An empty input still gives a four-byte sum of zero.
  EXPECT_EQ(sim::apply_operation(HostOperation::WordSum, 0, {}), std::vector<std::uint8_t>(4, 0));
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(hex_encode(sim::apply_operation(HostOperation::Sha256, 0, abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Manifest, DescribesOperationsAndWritesTheTable) {
  const char* manifest = R"({
    "tiles": [{"physical_tile": 0, "segments": [{"address": "0x4c000", "hex": "00112233"}]}],
    "host_exchange": {
      "startup_mark": 5, "command_page": 1, "command_offset": 0,
      "pages": [{"index": 1, "size": 4096}], "attach_order": [1],
      "calls": [{"name": "mask", "command": 9, "phases": 2, "operation": "xor", "xor_key": "0xff00ff00",
                 "inputs": [{"page": 1, "page_offset": 64, "file_offset": 0, "size": 8}],
                 "outputs": [{"page": 1, "page_offset": 128, "file_offset": 0, "size": 8}]},
                {"name": "other", "command": 10}]
    }})";
  // The manifest's segment stays first and the call table is added after it as a second segment at
  // 0xE0000.
  const auto package = package_writer::package_from_manifest_text(manifest, ".");
  ASSERT_TRUE(package) << package.error().message();
  ASSERT_EQ(package->tiles[0].segments.size(), 2u);
  EXPECT_EQ(package->tiles[0].segments[1].address, 0xE0000u);

  struct Bad {
    const char* call;
    const char* error;
  };
  // An unknown operation, xor without a key, a key on copy and a key without any operation are
  // each refused with the path of the field.
  const Bad bad[] = {
      {R"({"name": "mask", "operation": "rot13"})",
       "host_exchange.calls[0].operation: expected \"copy\", \"byte-reverse\", \"xor\", \"word-sum\" or \"sha256\""},
      {R"({"name": "mask", "operation": "xor"})",
       "host_exchange.calls[0].xor_key: is required by the \"xor\" operation and applies to it only"},
      {R"({"name": "mask", "operation": "copy", "xor_key": 1})",
       "host_exchange.calls[0].xor_key: is required by the \"xor\" operation and applies to it only"},
      {R"({"name": "mask", "xor_key": 1})", "host_exchange.calls[0].xor_key: applies to the \"xor\" operation only"},
  };
  for (const auto& b : bad) {
    const std::string text =
        std::string(R"({"tiles": [{"physical_tile": 0}], "host_exchange": {"calls": [)") + b.call + "]}}";
    const auto r = package_writer::package_from_manifest_text(text, ".");
    ASSERT_FALSE(r) << b.call;
    EXPECT_EQ(r.error().message(), b.error);
  }
  const auto no_tile = package_writer::package_from_manifest_text(
      R"({"host_exchange": {"calls": [{"name": "m", "operation": "copy"}]}})", ".");
  ASSERT_FALSE(no_tile);
  // The missing tile 0 is reported under the path of the calls that need the table.
  EXPECT_EQ(no_tile.error().message(), "host_exchange.calls: the call table needs a tile with physical_tile 0");
}

}  // namespace
}  // namespace zyr
