// Placement into executable regions, the image fill, segments and the
// section kinds that occupy memory: the worked examples of the layout rules.
#include <gtest/gtest.h>

#include "link_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using Regions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Each case goes through chain(), so section 0 holds main and relocations reach every other
// section. Segments are {address, image offset, size}.
struct LayoutCase {
  const char* name;
  std::vector<SectionShape> sections;
  Regions regions;
  // Expected addresses of main (section 0) and s1, s2, ...
  std::vector<std::uint32_t> addresses;
  std::size_t image_size;
  std::vector<LinkedSegment> segments;
};

class Placement : public ::testing::TestWithParam<LayoutCase> {};

// The symbol map must hold exactly main and s1, s2, ...; the entry is main's address.
TEST_P(Placement, PlacesSectionsAndBuildsSegments) {
  const auto& c = GetParam();
  const auto result = link_all({chain(c.sections)}, options("main", c.regions));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->symbols.size(), c.addresses.size());
  EXPECT_EQ(result->symbols.at("main"), c.addresses[0]);
  EXPECT_EQ(result->entry, c.addresses[0]);
  for (std::size_t i = 1; i < c.addresses.size(); ++i) {
    EXPECT_EQ(result->symbols.at("s" + std::to_string(i)), c.addresses[i]) << i;
  }
  EXPECT_EQ(result->bytes.size(), c.image_size);
  EXPECT_EQ(result->segments, c.segments);
  // Every byte inside a segment comes from a section; every other byte is zero.
  std::vector<bool> covered(result->bytes.size(), false);
  // Contiguous sections share one segment; an alignment gap starts a new one, as in
  // SecondAlignedTo32.
  for (const auto& s : result->segments) {
    for (std::size_t i = s.offset; i < s.offset + s.size; ++i) covered[i] = true;
  }
  for (std::size_t i = 0; i < result->bytes.size(); ++i) {
    if (!covered[i]) {
      EXPECT_EQ(result->bytes[i], 0) << "padding byte " << i;
    }
  }
}

// A default .text shape (code flags, fill 0xaa) with the given size and alignment.
SectionShape text(std::uint64_t size, std::uint64_t align = 1) { return SectionShape{.size = size, .align = align}; }

// Image offsets follow the sections, not the addresses: in TwoRegionsNeverGoBack the regions are
// sorted, 0xc0 bytes go at 0x1000, the 0x80 bytes no longer fit the 0x40 left and move to 0x2000,
// and the 0x20 bytes follow at 0x2080. The image packs these at offsets 0, 0xc0 and 0x140, 0x160
// bytes in all. In FirstPaddedFromRegionStart the image starts at the region start 0x4c010, so
// 0xf0 zero bytes precede the section. A region's end is exclusive, so the exact fit is allowed.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Placement,
    ::testing::Values(
        LayoutCase{"SecondAlignedTo32",
                   {text(0x10), text(0x10, 32)},
                   {{0x4c000, 0x80000}},
                   {0x4c000, 0x4c020},
                   0x30,
                   {{0x4c000, 0, 0x10}, {0x4c020, 0x20, 0x10}}},
        LayoutCase{"FirstPaddedFromRegionStart",
                   {text(0x10, 0x100)},
                   {{0x4c010, 0x80000}},
                   {0x4c100},
                   0x100,
                   {{0x4c100, 0xf0, 0x10}}},
        LayoutCase{"TwoRegionsNeverGoBack",
                   {text(0xc0), text(0x80), text(0x20)},
                   {{0x2000, 0x3000}, {0x1000, 0x1100}},  // sorted before use
                   {0x1000, 0x2000, 0x2080},
                   0x160,
                   {{0x1000, 0, 0xc0}, {0x2000, 0xc0, 0xa0}}},
        LayoutCase{"ExactFitAtRegionEnd", {text(0x100)}, {{0x1000, 0x1100}}, {0x1000}, 0x100, {{0x1000, 0, 0x100}}},
        LayoutCase{"OneByteMoreMovesOn",
                   {text(0x101)},
                   {{0x1000, 0x1100}, {0x2000, 0x3000}},
                   {0x2000},
                   0x101,
                   {{0x2000, 0, 0x101}}},
        LayoutCase{
            "BssAtTheEndAddsZeros",
            {text(0x10), SectionShape{.name = ".bss", .type = SHT_NOBITS, .flags = kData, .size = 0x40, .align = 16}},
            {{0x4c000, 0x80000}},
            {0x4c000, 0x4c010},
            0x50,
            {{0x4c000, 0, 0x50}}},
        LayoutCase{"AlignmentZeroIsOne",
                   {text(3), text(5, 0)},
                   {{0x4c000, 0x80000}},
                   {0x4c000, 0x4c003},
                   8,
                   {{0x4c000, 0, 8}}},
        LayoutCase{"EmptyRegionsStartAtTheBase",
                   // Ends past 0x80000, where object-link's region would stop.
                   {text(0x10), text(0x40000, 4)},
                   {},
                   {0x4c000, 0x4c010},
                   0x40010,
                   {{0x4c000, 0, 0x40010}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second section's alignment of 4 falls exactly at offset 4, so no padding appears between the
// two fills.
TEST(Placement, ImageHoldsTheSectionContents) {
  const auto result = link_all({chain({{.size = 4, .fill = 0x11}, {.size = 2, .align = 4, .fill = 0x22}})}, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->bytes, (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22}));
  EXPECT_EQ(result->base, 0x4c000u);
}

struct FailureCase {
  const char* name;
  std::vector<SectionShape> sections;
  LinkOptions options;
  std::string message;
};

class PlacementFailures : public ::testing::TestWithParam<FailureCase> {};

// The link must fail with exactly this message text.
TEST_P(PlacementFailures, EndTheLink) {
  const auto result = link_all({chain(GetParam().sections)}, GetParam().options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), GetParam().message);
}

// Replaces the image base; with empty regions, placement starts from this base.
LinkOptions with_base(std::uint32_t base, std::vector<std::pair<std::uint32_t, std::uint32_t>> regions) {
  auto o = options("main", std::move(regions));
  o.image_base = base;
  return o;
}

// A region with start equal to or above its end is invalid, and so is a base at 0xffffffff with no
// regions. In NoRegionLeft, 0xc0 bytes end at 0x10c0, which is already 8-aligned, and 0x80 more
// would reach 0x1140, past 0x1100. The message gives the bounds in decimal, the 256 bytes of the
// regions and the 192 bytes already placed. In AlignedPastFourGiB, 0xffffff10 rounded up to 0x1000
// reaches 2^32. Empty or thread-local data sections are not placed, so main is not found.
INSTANTIATE_TEST_SUITE_P(
    Messages, PlacementFailures,
    ::testing::Values(
        FailureCase{
            "AlignmentTwelve", {text(4), text(4, 12)}, options(), "link error: non-power-of-two section alignment"},
        FailureCase{"EmptyRegion",
                    {text(4)},
                    options("main", {{0x1000, 0x2000}, {0x3000, 0x3000}}),
                    "link error: invalid executable region"},
        FailureCase{
            "ReversedRegion", {text(4)}, options("main", {{0x3000, 0x2000}}), "link error: invalid executable region"},
        FailureCase{
            "BaseAtTopWithoutRegions", {text(4)}, with_base(0xffffffff, {}), "link error: invalid executable region"},
        FailureCase{"NoRegionLeft",
                    {text(0xc0), text(0x80, 8)},
                    options("main", {{0x1000, 0x1100}}),
                    "link error: retained section .text (128 bytes, alignment 8) cannot fit executable regions "
                    "[(4096, 4352)] (256 bytes total, 192 image bytes already placed)"},
        FailureCase{"NoRegionFitsAtAll",
                    {text(0x101)},
                    options("main", {{0x1000, 0x1100}, {0x2000, 0x2080}}),
                    "link error: retained section .text (257 bytes, alignment 1) cannot fit executable regions "
                    "[(4096, 4352), (8192, 8320)] (384 bytes total, 0 image bytes already placed)"},
        FailureCase{"AlignedPastFourGiB",
                    {text(0x10), text(0x10, 0x1000)},
                    with_base(0xffffff00, {}),
                    "link error: aligned address overflow"},
        FailureCase{"EntryInEmptySection", {text(0)}, options(), "link error: missing entry symbol main"},
        FailureCase{"EntryInThreadLocalSection",
                    {{.name = ".tdata", .flags = kData | SHF_TLS, .size = 4}},
                    options(),
                    "link error: missing entry symbol main"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 2^32-byte .bss needs the 64-bit class, whose sh_size can hold it. With no regions, only the
// address-space check remains.
TEST(PlacementFailures, SectionBeyondThirtyTwoBits) {
  const auto object =
      chain({text(4), {.name = ".bss", .type = SHT_NOBITS, .flags = kData, .size = 0x100000000}}, ELFCLASS64);
  const auto result = link_all({object}, options("main", {}));
  EXPECT_EQ(link_message(result), "link error: section size exceeds address space");
}

// Which kept sections occupy memory.
struct KindCase {
  // Whether the section takes memory: s1 appears in the symbol map and the image grows by its
  // size.
  const char* name;
  SectionShape section;
  bool placed;
};

class SectionKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SectionKinds, OccupyMemoryOrNot) {
  // The section is kept as the root of a retained symbol; nothing relocates
  // against it (that would fail for a kept section that is not placed).
  const SectionShape& shape = GetParam().section;
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(4), 4);
  // NOBITS sections get a size but no contents, so they go through add_nobits.
  const auto other = shape.type == SHT_NOBITS
                         ? b.add_nobits(shape.name, shape.size, shape.align, shape.flags)
                         : b.add_section(shape.name, shape.type, shape.flags, zeros(shape.size), shape.align);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  b.add_symbol("s1", other, 0, STB_GLOBAL, STT_OBJECT);
  auto o = options();
  // Retaining s1 keeps its section without any relocation from main.
  o.retained_symbols = {"s1"};
  const auto result = link_all({b.build()}, o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->symbols.contains("s1"), GetParam().placed);
  // .text is 4 bytes and the shape's alignment is 1, so a placed section adds its size with no
  // padding.
  EXPECT_EQ(result->bytes.size(), GetParam().placed ? 4 + shape.size : 4);
}

// main's type-0 relocation keeps .debug_info, which has no flags and is not placed, so resolving
// s1 fails.
TEST(SectionKinds, RelocationIntoAKeptUnplacedSectionFails) {
  const auto object = chain({text(4), {.name = ".debug_info", .flags = 0, .size = 8}});
  EXPECT_EQ(link_message(link_all({object}, options())), "link error: symbol refers to discarded section");
}

// By these cases, a NOBITS section takes memory even without SHF_ALLOC, and thread-local code is
// placed while thread-local data and bss are not. Notes, init arrays and empty sections are not
// placed.
INSTANTIATE_TEST_SUITE_P(
    Rules, SectionKinds,
    ::testing::Values(
        KindCase{"Code", {.flags = kText, .size = 8}, true},
        KindCase{"Data", {.name = ".data", .flags = kData, .size = 8}, true},
        KindCase{"ReadOnly", {.name = ".rodata", .flags = SHF_ALLOC, .size = 8}, true},
        KindCase{"Strings", {.name = ".rodata.str", .flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS, .size = 8}, true},
        KindCase{"ThreadLocalCode", {.flags = kText | SHF_TLS, .size = 8}, true},
        KindCase{"ThreadLocalData", {.name = ".tdata", .flags = kData | SHF_TLS, .size = 8}, false},
        KindCase{"NotAllocated", {.name = ".comment", .flags = 0, .size = 8}, false},
        KindCase{"Bss", {.name = ".bss", .type = SHT_NOBITS, .flags = kData, .size = 8}, true},
        KindCase{"BssNotAllocated", {.name = ".nb", .type = SHT_NOBITS, .flags = 0, .size = 8}, true},
        KindCase{"ThreadLocalBss", {.name = ".tbss", .type = SHT_NOBITS, .flags = kData | SHF_TLS, .size = 8}, false},
        KindCase{"Note", {.name = ".note", .type = SHT_NOTE, .flags = SHF_ALLOC, .size = 8}, false},
        KindCase{"InitArray", {.name = ".init_array", .type = SHT_INIT_ARRAY, .flags = kData, .size = 8}, false},
        KindCase{"Empty", {.name = ".data", .flags = kData, .size = 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The compressed .data is kept because main relocates against its local symbol; the link then
// stops with the mismatch instead of placing it.
TEST(ImageFill, CompressedSectionSizeMismatch) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  const auto data = b.add_compressed_section(".data", SHT_PROGBITS, kData, std::vector<std::uint8_t>(256, 1), 4,
                                             elfwriter::Compression::Zlib);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  const auto d = b.add_symbol("table", data, 0, STB_LOCAL, STT_OBJECT);
  b.add_relocations(text, Encoding::Rela, {{0, 0, d, 0}});
  EXPECT_EQ(link_message(link_all({b.build()}, options())), "link error: section data size mismatch");
}

TEST(ImageFill, ContentsOutsideTheObjectAreObjectErrors) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  auto bytes = b.build();
  // Moves .text's contents to 0x100000, past the end of the object bytes; this is reported as an
  // object error, not a link error.
  put_u32(bytes, section_field(b, text, kShOffset), 0x100000);
  const auto result = link_all({bytes}, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ElfError::Kind::Object);
}

// align accepts only power-of-two alignments; 0 is refused here, although placement treats a
// section alignment of 0 as 1. SIZE_MAX - 2 plus 7 wraps. align_address works in 32 bits:
// 0xfffffff1 would round up to 2^32, while 0xfffffff0 is already aligned.
TEST(Align, RoundsUpOrRefuses) {
  EXPECT_EQ(align(0x4c001, 0x100).value(), 0x4c100u);
  EXPECT_EQ(align(0x4c000, 1).value(), 0x4c000u);
  EXPECT_EQ(align(5, 0).error().message(), "link error: non-power-of-two section alignment");
  EXPECT_EQ(align(5, 12).error().message(), "link error: non-power-of-two section alignment");
  EXPECT_EQ(align(SIZE_MAX - 2, 8).error().message(), "link error: alignment overflow");
  EXPECT_EQ(align_address(0xfffffff1, 16).error().message(), "link error: aligned address overflow");
  EXPECT_EQ(align_address(0xfffffff0, 16).value(), 0xfffffff0u);
}

}  // namespace
}  // namespace zyr::elf

namespace zyr::elf {
namespace {

TEST(ImageFill, LargeCompressedSectionIsAMismatchToo) {
  // 8 MiB of zeros stored in a few hundred bytes: the link refuses it
  // without holding the decompressed contents.
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  const auto data = b.add_compressed_section(".data", SHT_PROGBITS, kData, std::vector<std::uint8_t>(8 << 20, 0), 4,
                                             elfwriter::Compression::Zstd);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  b.add_symbol("table", data, 0, STB_GLOBAL, STT_OBJECT);
  // Retaining "table" keeps .data with no relocation pointing at it.
  auto o = test::options();
  o.retained_symbols = {"table"};
  EXPECT_EQ(test::link_message(test::link_all({b.build()}, o)), "link error: section data size mismatch");
}

}  // namespace
}  // namespace zyr::elf
