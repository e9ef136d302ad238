// Application::build_digest: the exact byte sequence, and what the digest
// depends on.
#include <functional>

#include "package_fixtures.hpp"
#include "support/hex.hpp"

namespace zyr::package::test {
namespace {

// gtest takes ownership of the environment; storing the returned pointer in a namespace-scope
// constant makes the registration happen during static initialisation, before any test runs.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Builds the expected digest input by hand: integers as fixed-width little-endian bytes, strings
// as a u64 length then their characters, labels as bare characters.
class Bytes {
 public:
  Bytes& u32(std::uint32_t v) { return le(v, 4); }
  Bytes& u64(std::uint64_t v) { return le(v, 8); }
  Bytes& str(std::string_view s) {
    // str("zyr21") yields 05 followed by seven zero bytes, then the five characters.
    u64(s.size());
    return label(s);
  }
  // For the literal markers in the sequence ("host-batches", "external-syncs"), which carry no
  // length prefix.
  Bytes& label(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::span<const std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<std::uint8_t> bytes;

 private:
  // Least significant byte first: u32(0x4c000) emits 00 C0 04 00.
  Bytes& le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// A model with one of everything, both optional digest parts included.
Application sample() {
  Application a;
  a.compiler_version = "cc 9";
  Blob blob;
  // Matches the 32 bytes of 0xAB the expected sequence writes for this blob.
  blob.digest.fill(0xAB);
  a.blobs.push_back(std::move(blob));
  a.tiles = {TileImage{7, 0x4c010, 0x4c100, 0x4c200, {Segment{0x4c000, 0x100, 0, 8, 0x10, 3}}}};
  a.inputs = {Binding{"in", "f32", {2, 3}, {RegionSlice{7, 0x4d000, 4, 24}}}};
  // A binding with empty shape and slices, which the sequence encodes as two zero counts.
  a.weights = {Binding{"w", "u8", {}, {}}};
  a.host_exchange = HostExchange{
      9, 1, 16, {HostPage{1, 4096}}, {1}, {HostCall{"go", 5, 2, {HostSlice{1, 32, 0, 8}}, {}, 3, {1}, {}}}};
  a.entry_points = {EntryPoint{"main", 5, 0}, EntryPoint{"aux", 6, 4}};
  a.device_config_writes = {DeviceConfigWrite{0x100, 0xdeadbeef}};
  return a;
}

TEST(BuildDigest, HashesTheDocumentedByteSequence) {
  Bytes b;
  // A u32, a string and two u32 values precede the compiler version.
  b.u32(2).str("zyr21").u32(0x4c000).u32(0x9c000);
  b.str("cc 9");
  // Blob count, then each blob's 32-byte digest and nothing of its content.
  b.u64(1);
  std::vector<std::uint8_t> blob_digest(32, 0xAB);
  b.raw(blob_digest);
  // Tile count and tile fields, then the segment count; segment fields are written as u32, u32,
  // u64, u64, u32, u32, whatever the struct's own types.
  b.u64(1).u32(7).u32(0x4c010).u32(0x4c100).u32(0x4c200).u64(1);
  b.u32(0x4c000).u32(0x100).u64(0).u64(8).u32(0x10).u32(3);
  // Shape as a count then one u32 per dimension, then the slices with a u32 tile and address and
  // u64 offset and size.
  b.u64(1).str("in").str("f32").u64(2).u32(2).u32(3).u64(1).u32(7).u32(0x4d000).u64(4).u64(24);  // inputs
  // The empty outputs list still contributes its zero count.
  b.u64(0);                                                                                      // outputs
  b.u64(1).str("w").str("u8").u64(0).u64(0);                                                     // weights
  // From HostExchange{9, 1, 16, ...}: two u32, a u64, the page list as count then u32 id and u64
  // size, then attach_order as count and entries.
  b.u32(9).u32(1).u64(16).u64(1).u32(1).u64(4096).u64(1).u32(1);
  b.u64(1).str("go").u32(5).u32(2).u32(3);
  // The one input slice, then a zero count for the empty output slices.
  b.u64(1).u32(1).u64(32).u64(0).u64(8).u64(0);
  // The label, then input_batch_ends as count 1 and value 1, then output_batch_ends with count 0.
  b.label("host-batches").u64(1).u32(1).u64(0);
  // After the two names with their u32 values, only the non-zero external_syncs of "aux", 4,
  // follows the label.
  b.u64(2).str("main").u32(5).str("aux").u32(6).label("external-syncs").u32(4);
  b.u64(1).u32(0x100).u32(0xdeadbeef);
  // Comparing hex strings makes a mismatch print readable digests.
  EXPECT_EQ(hex_encode(sample().build_digest()), hex_encode(sha256(b.bytes)));
}

// Each change is applied to a fresh sample and must move the digest, including swaps that keep
// every value but change which list or position holds it.
TEST(BuildDigest, ChangesWithEveryCoveredFieldAndListOrder) {
  const Sha256Digest base = sample().build_digest();
  const std::vector<std::pair<const char*, std::function<void(Application&)>>> changes = {
      {"compiler version", [](Application& a) { a.compiler_version += " "; }},
      {"blob digest", [](Application& a) { a.blobs[0].digest[31] ^= 1; }},
      {"physical tile", [](Application& a) { a.tiles[0].physical_tile++; }},
      {"entry point", [](Application& a) { a.tiles[0].entry_point++; }},
      {"command address", [](Application& a) { a.tiles[0].command_address++; }},
      {"diagnostic address", [](Application& a) { a.tiles[0].diagnostic_address++; }},
      {"segment address", [](Application& a) { a.tiles[0].segments[0].address++; }},
      {"segment memory size", [](Application& a) { a.tiles[0].segments[0].memory_size++; }},
      {"segment blob", [](Application& a) { a.tiles[0].segments[0].blob++; }},
      {"segment blob offset", [](Application& a) { a.tiles[0].segments[0].blob_offset++; }},
      {"segment file size", [](Application& a) { a.tiles[0].segments[0].file_size++; }},
      {"segment flags", [](Application& a) { a.tiles[0].segments[0].flags++; }},
      {"binding moved to outputs", [](Application& a) { std::swap(a.inputs, a.outputs); }},
      {"binding name", [](Application& a) { a.inputs[0].name = "in2"; }},
      {"binding dtype", [](Application& a) { a.inputs[0].dtype = "f16"; }},
      {"shape order", [](Application& a) { std::swap(a.inputs[0].shape[0], a.inputs[0].shape[1]); }},
      {"slice tile", [](Application& a) { a.inputs[0].slices[0].tile++; }},
      {"slice address", [](Application& a) { a.inputs[0].slices[0].tile_address++; }},
      {"slice file offset", [](Application& a) { a.inputs[0].slices[0].file_offset++; }},
      {"slice size", [](Application& a) { a.inputs[0].slices[0].size++; }},
      {"startup mark", [](Application& a) { a.host_exchange.startup_mark++; }},
      {"command page", [](Application& a) { a.host_exchange.command_page++; }},
      {"command offset", [](Application& a) { a.host_exchange.command_offset++; }},
      {"page size", [](Application& a) { a.host_exchange.pages[0].size++; }},
      {"attach order", [](Application& a) { a.host_exchange.attach_order.push_back(1); }},
      {"call name", [](Application& a) { a.host_exchange.calls[0].name = "go!"; }},
      {"call invocations", [](Application& a) { a.host_exchange.calls[0].invocations = 1; }},
      {"call slice moved to outputs",
       [](Application& a) { std::swap(a.host_exchange.calls[0].inputs, a.host_exchange.calls[0].outputs); }},
      {"batch boundary moved to outputs",
       [](Application& a) {
         // Input ends {1} and output ends {} trade places, so the digest must tell which list a
         // boundary belongs to.
         std::swap(a.host_exchange.calls[0].input_batch_ends, a.host_exchange.calls[0].output_batch_ends);
       }},
      {"batches dropped", [](Application& a) { a.host_exchange.calls[0].input_batch_ends.clear(); }},
      {"entry point order", [](Application& a) { std::swap(a.entry_points[0], a.entry_points[1]); }},
      {"external syncs", [](Application& a) { a.entry_points[1].external_syncs = 0; }},
      {"config write value", [](Application& a) { a.device_config_writes[0].value++; }},
      {"config write order",
       [](Application& a) {
         // A new first write changes both the count and the position of the existing one.
         a.device_config_writes.insert(a.device_config_writes.begin(), {0x200, 0});
       }},
  };
  for (const auto& [name, change] : changes) {
    Application a = sample();
    change(a);
    EXPECT_NE(a.build_digest(), base) << name;
  }
}

TEST(BuildDigest, EmptyBatchListsAddNothing) {
  Application a = sample();
  // A call with only a name and a command, so both batch lists start empty.
  a.host_exchange.calls.push_back(HostCall{.name = "plain", .command = 1});
  const Sha256Digest without = a.build_digest();
  a.host_exchange.calls[1].input_batch_ends = {};
  a.host_exchange.calls[1].output_batch_ends = {};
  EXPECT_EQ(a.build_digest(), without);
  // Blob content is covered only through the blob digest.
  a.blobs[0].bytes.assign(5, 1);
  // Replacing the blob's bytes leaves the digest unchanged because only blob.digest enters the
  // sequence.
  EXPECT_EQ(a.build_digest(), without);
}

}  // namespace
}  // namespace zyr::package::test
