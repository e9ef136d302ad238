// Loader::create: the bootloader image out of ELF files of every class and
// byte order, the padding to whole KiB, and each refusal — all before the
// device is touched.
#include <gtest/gtest.h>

#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

using package_writer::ElfLoad;
using package_writer::ElfShape;

// One Loader::create scenario: the ELF segments to write, the file's class and byte order, and
// either the exact refusal text or the expected padded length and how many leading bytes come from
// the segment.
struct BootCase {
  const char* name;
  std::vector<ElfLoad> loads;
  ElfShape shape;
  std::string error;            // empty: accepted
  std::size_t padded = 0;       // accepted: the padded length
  std::size_t image_bytes = 0;  // accepted: the bytes taken from the file
};

// Builds a segment whose bytes are pattern(bytes, bytes), seeded with the length so the test can
// rebuild the expected contents from image_bytes alone; the defaults are address 0x4C000, memory
// size 0 and type 1, the ELF PT_LOAD type.
ElfLoad load_of(std::size_t bytes, std::uint64_t address = 0x4C000, std::uint64_t memory_size = 0,
                std::uint32_t type = 1) {
  return ElfLoad{address, pattern(static_cast<std::uint32_t>(bytes), bytes), memory_size, type};
}

class BootloaderCases : public testing::TestWithParam<BootCase> {};

TEST_P(BootloaderCases, ReadsOrRefuses) {
  const BootCase& c = GetParam();
  Sim sim;
  // Events are cleared after the simulator starts, so any register or request traffic seen
  // afterwards can only come from Loader::create.
  sim.events().clear();
  const auto file = package_writer::elf_executable(c.loads, c.shape);
  auto loader = driver::Loader::create(*sim.device, file);
  EXPECT_TRUE(sim.events().all().empty()) << "the device was touched";
  // Refusal cases end here after matching the whole message text.
  if (!c.error.empty()) {
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(loader) << outcome(loader);
  const auto image = loader->bootloader();
  // The image is padded to a whole KiB: 1000 or 5 bytes become 1024, 1500 become 2048, and 2048
  // and 4096 stay as they are.
  ASSERT_EQ(image.size(), c.padded);
  const auto expected = pattern(static_cast<std::uint32_t>(c.image_bytes), c.image_bytes);
  // Only the first image_bytes bytes come from the segment; everything from there to the padded
  // end must be zero.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
  EXPECT_TRUE(std::all_of(image.begin() + c.image_bytes, image.end(), [](std::uint8_t b) { return b == 0; }));
}

// Shape for 64-bit big-endian files, shared by two cases; the other cases use the default shape or
// set a single field.
const ElfShape k64Big{.elf64 = true, .big_endian = true};

INSTANTIATE_TEST_SUITE_P(
    Loader, BootloaderCases,
    testing::Values(
        BootCase{"pads_1000_to_1024", {load_of(1000)}, {}, "", 1024, 1000},
        BootCase{"keeps_exact_kib", {load_of(2048)}, {}, "", 2048, 2048},
        BootCase{"accepts_4096", {load_of(4096)}, {}, "", 4096, 4096},
        BootCase{"refuses_4097", {load_of(4097)}, {}, "invalid device data: bootloader exceeds descriptor area"},
        BootCase{"elf64_big_endian", {load_of(1000)}, k64Big, "", 1024, 1000},
        BootCase{"elf32_big_endian", {load_of(5)}, {.big_endian = true}, "", 1024, 5},
        BootCase{"elf64_little_endian", {load_of(1500)}, {.elf64 = true}, "", 2048, 1500},
        BootCase{"two_matching_headers",
                 {load_of(100), load_of(200)},
                 {},
                 "invalid device data: multiple bootloader load segments"},
        BootCase{
            "no_header_at_0x4c000", {load_of(100, 0x4D000)}, {}, "invalid device data: missing bootloader segment"},
        BootCase{"no_headers", {}, {}, "invalid device data: missing bootloader segment"},
        BootCase{"ignores_other_addresses_and_other_types",
                 {load_of(300, 0x50000), load_of(60, 0x4C000, 0, 4), load_of(700)},
                 {},
                 "",
                 1024,
                 700},
        // memory size 0 (no bytes, memsz 0) is skipped, so the next one is the only match
        BootCase{"ignores_headers_without_memory", {load_of(0), load_of(64)}, k64Big, "", 1024, 64},
        BootCase{"empty_segment_with_memory",
                 {load_of(0, 0x4C000, 0x400)},
                 {},
                 "invalid device data: empty bootloader segment"}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// Neither an empty file, five ASCII bytes nor 64 zero bytes parses as ELF, and each must come back
// with kind Elf and the "ELF error: " prefix rather than a device-data error.
TEST(Bootloader, FilesThatAreNoElfAreElfErrors) {
  Sim sim;
  const std::vector<std::vector<std::uint8_t>> files = {
      {}, {'h', 'e', 'l', 'l', 'o'}, std::vector<std::uint8_t>(64, 0)};
  for (const auto& file : files) {
    auto loader = driver::Loader::create(*sim.device, file);
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error().kind(), driver::DriverError::Kind::Elf) << loader.error().message();
    EXPECT_TRUE(loader.error().message().starts_with("ELF error: ")) << loader.error().message();
  }
}

TEST(Bootloader, SegmentBytesPastTheEndOfTheFileAreAnElfError) {
  Sim sim;
  // A 1000-byte bootloader file cut short by ten bytes keeps its headers intact while the
  // segment's range now runs past the end of the file.
  auto file = bootloader_file(1000);
  file.resize(file.size() - 10);  // the segment's last bytes are gone
  auto loader = driver::Loader::create(*sim.device, file);
  ASSERT_FALSE(loader);
  EXPECT_EQ(loader.error().message(), "ELF error: bootloader segment lies outside the file");
}

TEST(Bootloader, TruncatedProgramHeaderTableIsAnElfError) {
  Sim sim;
  auto file = bootloader_file(1000);
  file.resize(60);  // header (52) and part of the first program header
  auto loader = driver::Loader::create(*sim.device, file);
  ASSERT_FALSE(loader);
  // Only the error kind is checked here, not the wording.
  EXPECT_EQ(loader.error().kind(), driver::DriverError::Kind::Elf) << loader.error().message();
}

}  // namespace
}  // namespace zyr::test
