// The authoring side: zyr-package manifests, blob encoding, and the device
// files (bootloader ELF, configuration image).
#include <gelf.h>
#include <libelf.h>

#include "common/run_program.hpp"
#include "package/device_images.hpp"
#include "package/package_manifest.hpp"
#include "package_fixtures.hpp"
#include "support/files.hpp"

namespace zyr::package::test {
namespace {

using zyr::test::run_program;
using zyr::test::TempDir;

// Same global quiet-log environment as the other test files.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Both tiles add the same 4096 bytes, which are stored once: tile 1's segment names blob 0. The
// repeated byte compresses to under 100 bytes, so codec 1 is kept with uncompressed_size recorded.
// The noise does not shrink, so it stays raw under codec 0.
TEST(PackageBuilder, SharesContentAndCompressesOnlyWhenSmaller) {
  PackageBuilder b;
  const auto text = std::vector<std::uint8_t>(4096, 'a');
  std::vector<std::uint8_t> noise(256);
  std::uint32_t x = 12345;
  // A fixed-seed linear congruential generator makes the noise repeatable. Taking bits from 16 up
  // skips the short-period low bits.
  for (auto& v : noise) v = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  auto& t = b.add_tile(0);
  b.add_segment(t, 0x4c000, text);
  b.add_segment(t, 0x4e000, noise);
  b.add_segment(b.add_tile(1), 0x4c000, text);
  const RawPackage p = b.build();
  ASSERT_EQ(p.blobs.size(), 2u);
  EXPECT_EQ(p.blobs[0].codec, 1);
  EXPECT_LT(p.blobs[0].data.size(), 100u);
  EXPECT_EQ(p.blobs[0].uncompressed_size, 4096u);
  EXPECT_EQ(p.blobs[1].codec, 0);
  EXPECT_EQ(p.blobs[1].data, noise);
  EXPECT_EQ(p.tiles[1].segments[0].blob, 0u);
  // Reading back checks that the raw and compressed blobs both decode.
  auto app = read_package(p);
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->blobs.size(), 2u);
}

// Addresses are hex strings and sizes are numbers. Tile 3's file segment stores the file's 300
// bytes in 1024 bytes of memory; its hex segment stores 4 inline bytes with flags 5. Tile 4 takes
// 16 bytes from offset 16 of the same file.
const char* kManifest = R"({
  "compiler_version": "manifest cc",
  "tiles": [
    {"physical_tile": 3, "entry_point": "0x4c010", "command_address": "0x4d000", "diagnostic_address": "0x4e000",
     "segments": [{"address": "0x4c000", "file": "image.bin", "memory_size": 1024},
                  {"address": "0x4d000", "hex": "00 11 22 33", "flags": "0x5"}]},
    {"physical_tile": 4, "segments": [{"address": "0x4c000", "file": "image.bin", "offset": 16, "size": 16}]}
  ],
  "inputs": [{"name": "in", "dtype": "f32", "shape": [2, 3],
              "slices": [{"tile": 3, "tile_address": "0x4f000", "size": 24}]}],
  "weights": [{"name": "w", "dtype": "u8"}],
  "host_exchange": {"startup_mark": 7, "command_page": 0, "pages": [{"index": 0, "size": 4096}], "attach_order": [0],
    "calls": [{"name": "run", "command": 1, "phases": 2, "invocations": 4,
               "inputs": [{"page": 0, "page_offset": 64, "size": 24}], "input_batch_ends": [1]}]},
  "entry_points": [{"name": "main", "command": 1, "external_syncs": 2}],
  "device_config_writes": [{"offset": "0x100", "value": 1}]
})";

// Runs the built tool as a separate process with "build" and -o, then reads the written file back.
TEST(Manifest, ToolWritesThePackageItDescribes) {
  TempDir dir;
  const auto image = pattern(300, 4);
  zyr::test::write_bytes(dir / "image.bin", std::string(image.begin(), image.end()));
  zyr::test::write_bytes(dir / "app.json", kManifest);
  const auto r =
      run_program({ZYR_PACKAGE_TOOL, "build", (dir / "app.json").string(), "-o", (dir / "app.pkg").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto bytes = read_file((dir / "app.pkg").string());
  ASSERT_TRUE(bytes);
  auto app = Application::read_bytes(*bytes);
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->compiler_version, "manifest cc");
  ASSERT_EQ(app->blobs.size(), 2u);  // the file once, shared by both tiles; the inline bytes
  EXPECT_TRUE(std::ranges::equal(app->blobs[0].bytes, image));
  EXPECT_EQ(
      app->tiles[0],
      (TileImage{
          3, 0x4c010, 0x4d000, 0x4e000, {Segment{0x4c000, 1024, 0, 0, 300, 0}, Segment{0x4d000, 4, 1, 0, 4, 5}}}));
  // Tile 4 names no entry point and reads back with 0x4c000 in that place; the command and
  // diagnostic addresses come back as 0.
  EXPECT_EQ(app->tiles[1], (TileImage{4, 0x4c000, 0, 0, {Segment{0x4c000, 16, 0, 16, 16, 0}}}));
  EXPECT_EQ(app->inputs, (std::vector<Binding>{Binding{"in", "f32", {2, 3}, {RegionSlice{3, 0x4f000, 0, 24}}}}));
  EXPECT_EQ(app->weights, (std::vector<Binding>{Binding{"w", "u8", {}, {}}}));
  EXPECT_EQ(
      app->host_exchange,
      (HostExchange{
          7, 0, 0, {HostPage{0, 4096}}, {0}, {HostCall{"run", 1, 2, {HostSlice{0, 64, 0, 24}}, {}, 4, {1}, {}}}}));
  EXPECT_EQ(app->entry_points, (std::vector<EntryPoint>{EntryPoint{"main", 1, 2}}));
  EXPECT_EQ(app->device_config_writes, (std::vector<DeviceConfigWrite>{DeviceConfigWrite{0x100, 1}}));
}

// The raw block sets schema_version and build_digest exactly as written. The digest's hex text
// "00ff" becomes the two bytes 0x00 and 0xff.
TEST(Manifest, RawOverridesWriteBrokenPackages) {
  auto p = package_writer::package_from_manifest_text(
      R"({"tiles": [{"physical_tile": 0}], "raw": {"schema_version": 3, "build_digest": "00ff"}})", ".");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->schema_version, 3u);
  EXPECT_EQ(p->build_digest, (std::vector<std::uint8_t>{0x00, 0xff}));
}

// Each message starts with a JSON path to the bad value. -1 and 0x100000000 (2^32) are both
// outside unsigned 32 bits. "abc" has an odd number of digits. File names resolve against the base
// directory "." passed alongside, hence "./missing.bin".
TEST(Manifest, ErrorsNameThePlace) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"tile": []})", "unknown key \"tile\""},
      {R"({"tiles": [{"physical_tile": -1}]})", "tiles[0].physical_tile: expected an unsigned 32-bit number"},
      {R"({"tiles": [{"physical_tile": "0x100000000"}]})",
       "tiles[0].physical_tile: expected an unsigned 32-bit number"},
      {R"({"tiles": [{"segments": [{"address": 1}]}]})",
       "tiles[0].segments[0]: expected exactly one of \"file\" and \"hex\""},
      {R"({"tiles": [{"segments": [{"address": 1, "hex": "abc"}]}]})",
       "tiles[0].segments[0].hex: expected an even number of hex digits"},
      {R"({"tiles": [{"segments": [{"address": 1, "file": "missing.bin"}]}]})",
       "tiles[0].segments[0].file: cannot read ./missing.bin: No such file or directory (os error 2)"},
      {R"({"host_exchange": {"calls": [{"name": 5}]}})", "host_exchange.calls[0].name: expected a string"},
      {R"({"compression": "lz4"})", "compression: expected \"auto\", \"raw\" or \"zstd\""},
  };
  for (const auto& c : cases) {
    auto p = package_writer::package_from_manifest_text(c.text, ".");
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message(), c.message);
  }
}

// Covers all four pairings of 32/64-bit class and byte order. elf_version must be called before
// libelf parses anything with elf_memory.
TEST(DeviceImages, BootloaderElfHasOneLoadAtTheBootloaderAddress) {
  const auto image = pattern(1000, 5);
  for (const bool elf64 : {false, true}) {
    for (const bool big : {false, true}) {
      auto bytes = package_writer::bootloader_elf(image, {.elf64 = elf64, .big_endian = big});
      elf_version(EV_CURRENT);
      Elf* elf = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
      ASSERT_NE(elf, nullptr);
      EXPECT_EQ(gelf_getclass(elf), elf64 ? ELFCLASS64 : ELFCLASS32);
      std::size_t count = 0;
      ASSERT_EQ(elf_getphdrnum(elf, &count), 0);
      ASSERT_EQ(count, 1u);
      GElf_Phdr ph;
      ASSERT_NE(gelf_getphdr(elf, 0, &ph), nullptr);
      EXPECT_EQ(ph.p_type, PT_LOAD);
      EXPECT_EQ(ph.p_vaddr, 0x4C000u);
      EXPECT_EQ(ph.p_filesz, 1000u);
      EXPECT_EQ(ph.p_memsz, 1000u);
      // Checks that the segment lies inside the file before its bytes are compared with the image.
      ASSERT_LE(ph.p_offset + ph.p_filesz, bytes.size());
      EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ph.p_offset)));
      elf_end(elf);
    }
  }
}

TEST(DeviceImages, ConfigurationImageAndTool) {
  // The writes stay in the given order, 0x302C before 0x10, not sorted by offset.
  const std::vector<DeviceConfigWrite> writes = {{0x302C, 1}, {0x10, 0xA0B0C0D0}};
  // Layout as the bytes show: an 8-byte header, a little-endian 32-bit count (2), then each write
  // as a little-endian 32-bit offset and value. For example, 0xA0B0C0D0 is stored as D0 C0 B0 A0.
  // With no writes only the 12-byte header and count remain.
  const std::vector<std::uint8_t> expected = {'Z', 'Y', 'R', 'C', 'F', 'G', '1',  0, 2, 0, 0,    0,    0x2C, 0x30,
                                              0,   0,   1,   0,   0,   0,   0x10, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(package_writer::configuration_image(writes), expected);
  EXPECT_EQ(package_writer::configuration_image({}).size(), 12u);

  TempDir dir;
  // The tool takes offsets and values in hex or decimal, so "16" gives the same bytes as 0x10.
  const auto r = run_program(
      {ZYR_PACKAGE_TOOL, "config", "-o", (dir / "cfg").string(), "--write", "0x302C=1", "--write", "16=0xA0B0C0D0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file((dir / "cfg").string()).value(), expected);
  // A --write without "=" exits with status 1 and prints this message on stderr.
  const auto bad = run_program({ZYR_PACKAGE_TOOL, "config", "-o", (dir / "cfg").string(), "--write", "12"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: expected OFFSET=VALUE, got \"12\"\n");
}

}  // namespace
}  // namespace zyr::package::test
