// The reader's own decoders: compact relocations (CREL), relocation entries
// in every class and byte order, compressed section contents, extended
// section indices.
#include <gelf.h>
#include <gtest/gtest.h>

#include "elf/object_file.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using elfwriter::Compression;
using elfwriter::Relocation;

// When `with_addends` is false the decoded addend must be 0 whatever `want` holds, since REL
// entries and CREL streams without addends carry none.
bool same(const std::vector<RelocationEntry>& got, const std::vector<Relocation>& want, bool with_addends = true) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].offset != want[i].offset || got[i].type != want[i].type || got[i].symbol != want[i].symbol ||
        got[i].addend != (with_addends ? want[i].addend : 0)) {
      return false;
    }
  }
  return true;
}

// Each case feeds elfwriter's CREL encoder and then our decoder; `elf64` selects the offset width
// and the type and symbol packing.
struct CrelCase {
  const char* name;
  bool elf64;
  bool with_addends;
  std::vector<Relocation> relocations;
};

class Crel : public ::testing::TestWithParam<CrelCase> {};

// Round trip: whatever the writer encodes must decode to the same entries. An empty list still
// encodes to bytes the decoder accepts.
TEST_P(Crel, DecodesWhatTheWriterEncodes) {
  const auto& c = GetParam();
  const auto bytes = elfwriter::encode_crel(c.relocations, c.elf64, c.with_addends);
  std::vector<RelocationEntry> out;
  ASSERT_TRUE(decode_crel(bytes, c.elf64, out));
  EXPECT_TRUE(same(out, c.relocations, c.with_addends));
}

// In WithoutAddends the addends 99 and 5 are dropped by the encoder, and `same` then expects 0 for
// every entry.
INSTANTIATE_TEST_SUITE_P(
    Tables, Crel,
    ::testing::Values(
        CrelCase{"Empty", false, true, {}},
        CrelCase{"Aligned", false, true, {{0, 4, 1, 0}, {8, 4, 1, 0}, {16, 5, 2, 8}}},
        CrelCase{"Unaligned", false, true, {{1, 1, 1, 0}, {3, 2, 1, 0}}},
        // Offsets going backwards wrap at the class's width.
        CrelCase{"Backwards", false, true, {{0x100, 3, 7, -4}, {0x10, 3, 6, 0x7fffffff}, {0, 17, 1, -0x80000000LL}}},
        CrelCase{"LongDeltas", false, true, {{0x40, 1, 1, 0}, {0xfffffff0, 2, 0x123456, 5}}},
        CrelCase{"Elf64", true, true, {{0x10, 0x101, 1, -1}, {0x123456789a0ULL, 2, 0xffffffff, 0x7fffffffffffLL}}},
        CrelCase{"WithoutAddends", false, false, {{4, 1, 1, 99}, {0x400, 9, 3, 5}, {0x404, 9, 3, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every strict prefix of a valid encoding, from zero bytes up to one byte short, must be refused
// rather than decoded partially.
TEST(CrelErrors, TruncatedOrLyingInputIsRefused) {
  std::vector<RelocationEntry> out;
  const auto good = elfwriter::encode_crel(std::vector<Relocation>{{0, 4, 1, 5}, {0x1000, 4, 2, -5}}, false);
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(decode_crel(std::span(good).first(n), false, out)) << n;
  }
  // A count of 2^60 entries in three bytes must not size an allocation.
  const std::vector<std::uint8_t> liar{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  EXPECT_FALSE(decode_crel(liar, false, out));
  // A LEB128 longer than 64 bits.
  std::vector<std::uint8_t> overlong(12, 0xff);
  overlong.push_back(0);
  EXPECT_FALSE(decode_crel(overlong, false, out));
}

// An ELF32 relocation type has only 8 bits, so 0x105 decodes as 5.
TEST(CrelTypes, KeepTheLowEightBitsInElf32) {
  std::vector<RelocationEntry> out;
  const auto bytes = elfwriter::encode_crel(std::vector<Relocation>{{0, 0x105, 1, 0}}, false);
  ASSERT_TRUE(decode_crel(bytes, false, out));
  EXPECT_EQ(out.at(0).type, 5u);
}

// One of the four class and byte-order combinations instantiated below.
struct Variant {
  std::uint8_t elf_class;
  std::uint8_t data;
};

class Classes : public ::testing::TestWithParam<Variant> {};

// A fresh builder per encoding puts the same three entries behind REL, RELA and CREL. The reader
// must return identical entries, with addends treated as 0 for REL.
TEST_P(Classes, RelocationsOfAllEncodingsReadTheSame) {
  const std::vector<Relocation> relocations{{0, 4, 1, -8}, {12, 17, 2, 0x40}, {4, 3, 1, 0}};
  for (auto encoding : {Encoding::Rel, Encoding::Rela, Encoding::Crel}) {
    ObjectBuilder b;
    b.set_class(GetParam().elf_class).set_data(GetParam().data);
    const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
    b.add_symbol("a", text, 0, STB_GLOBAL, STT_FUNC);
    b.add_symbol("b", text, 4, STB_GLOBAL, STT_FUNC);
    b.add_relocations(text, encoding, relocations);
    const auto bytes = b.build();
    auto object = ObjectFile::parse(bytes);
    ASSERT_TRUE(object) << object.error().message();
    std::vector<RelocationEntry> out;
    ASSERT_TRUE(object->relocations_for(text, out));
    EXPECT_TRUE(same(out, relocations, encoding != Encoding::Rel)) << static_cast<int>(encoding);
  }
}

// Index 0 is the null symbol, so x is 1 and abs is 2, giving a count of 3. With `extended`, x's
// st_shndx reads SHN_XINDEX and its real section comes from the extended-index table.
TEST_P(Classes, SymbolsAndExtendedIndicesReadBack) {
  ObjectBuilder b;
  b.set_class(GetParam().elf_class).set_data(GetParam().data);
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  b.add_symbol(elfwriter::Symbol{
      .name = "x", .section = text, .value = 12, .binding = STB_WEAK, .type = STT_OBJECT, .extended = true});
  b.add_symbol("abs", SHN_ABS, 0x12345, STB_GLOBAL, STT_NOTYPE);
  const auto bytes = b.build();
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object) << object.error().message();
  ASSERT_EQ(object->symbol_count(), 3u);
  const auto x = object->symbol(1);
  ASSERT_TRUE(x);
  EXPECT_EQ(object->symbol_name(*x), "x");
  EXPECT_EQ(x->shndx, SHN_XINDEX);
  EXPECT_EQ(x->section, text);
  EXPECT_EQ(x->value, 12u);
  EXPECT_EQ(x->binding, STB_WEAK);
  const auto abs = object->symbol(2);
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->shndx, SHN_ABS);
  // An absolute symbol resolves to no section, and symbol(3) is past the end, so it is empty.
  EXPECT_FALSE(abs->section);
  EXPECT_FALSE(object->symbol(3));
}

// Section headers are decoded by our own code: each field must read back as
// libelf reads it, in every class and byte order.
TEST_P(Classes, SectionHeadersReadAsLibelfReadsThem) {
  ObjectBuilder b;
  b.set_class(GetParam().elf_class).set_data(GetParam().data);
  const auto text = b.add_section(".text.hot", SHT_PROGBITS, kText, zeros(24), 16);
  b.add_section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, zeros(40), 8);
  b.add_symbol("f", text, 8, STB_GLOBAL, STT_FUNC);
  b.add_relocations(text, Encoding::Rela, {{0, 4, 1, 0}});
  auto bytes = b.build();
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object) << object.error().message();

  // libelf requires elf_version before any other call; EV_NONE means the library refused the
  // version.
  ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
  Elf* e = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
  ASSERT_NE(e, nullptr);
  std::size_t count = 0;
  ASSERT_EQ(elf_getshdrnum(e, &count), 0);
  // The section dereference in the loop needs no check because the two counts were asserted equal
  // first.
  ASSERT_EQ(object->section_count(), count);
  ASSERT_GE(count, 5u);  // null, .text.hot, .bss, the relocations, the tables
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Shdr want;
    ASSERT_NE(gelf_getshdr(elf_getscn(e, i), &want), nullptr) << i;
    const SectionHeader* got = *object->section(i);
    EXPECT_EQ(got->name, want.sh_name) << i;
    EXPECT_EQ(got->type, want.sh_type) << i;
    EXPECT_EQ(got->flags, want.sh_flags) << i;
    EXPECT_EQ(got->offset, want.sh_offset) << i;
    EXPECT_EQ(got->size, want.sh_size) << i;
    EXPECT_EQ(got->link, want.sh_link) << i;
    EXPECT_EQ(got->info, want.sh_info) << i;
    EXPECT_EQ(got->addralign, want.sh_addralign) << i;
  }
  // elf_end releases the descriptor; `bytes` must outlive `e`, because elf_memory reads it in
  // place.
  elf_end(e);
  EXPECT_EQ(object->section_name(text), ".text.hot");
}

INSTANTIATE_TEST_SUITE_P(All, Classes,
                         ::testing::Values(Variant{ELFCLASS32, ELFDATA2LSB}, Variant{ELFCLASS32, ELFDATA2MSB},
                                           Variant{ELFCLASS64, ELFDATA2LSB}, Variant{ELFCLASS64, ELFDATA2MSB}));

// With the SHT_SYMTAB_SHNDX table retyped, parsing still succeeds: x keeps SHN_XINDEX but resolves
// to no section.
TEST(ExtendedIndices, WithoutATableTheSectionIsUnresolved) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  b.add_symbol(elfwriter::Symbol{.name = "x", .section = text, .type = STT_FUNC, .extended = true});
  auto bytes = b.build();
  // Turn the extended-index table into an ordinary section.
  const std::size_t shndx_section = b.layout().string_table + 1;
  // Offset 4 in a section header is sh_type in both ELF classes, so this rewrites only the type.
  put_u32(bytes, section_field(b, shndx_section, 4), SHT_PROGBITS);
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object) << object.error().message();
  const auto x = object->symbol(1);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->shndx, SHN_XINDEX);
  EXPECT_FALSE(x->section);
}

// --- compressed sections ---------------------------------------------------

TEST(Compressed, ContentsAreDecompressed) {
  std::vector<std::uint8_t> content(5000);
  // A varied byte pattern, so decompression is checked on non-uniform data.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 % 251);
  // Both codecs in both classes, since the compression header has a different size and layout in
  // ELF32 and ELF64.
  for (auto codec : {Compression::Zlib, Compression::Zstd}) {
    for (auto elf_class : {ELFCLASS32, ELFCLASS64}) {
      ObjectBuilder b;
      b.set_class(elf_class);
      const auto index = b.add_compressed_section(".data", SHT_PROGBITS, kData, content, 8, codec);
      const auto bytes = b.build();
      auto object = ObjectFile::parse(bytes);
      ASSERT_TRUE(object);
      auto data = object->section_data(index);
      ASSERT_TRUE(data) << data.error().message();
      EXPECT_TRUE(std::ranges::equal(data->bytes(), content));
    }
  }
}

// `claimed` replaces the uncompressed size in the header; the real content is 100 bytes.
struct CompressionFault {
  const char* name;
  Compression codec;
  std::uint64_t claimed;
};

class CompressedFaults : public ::testing::TestWithParam<CompressionFault> {};

// Parsing succeeds; the mismatch between claimed and real size shows up only when the contents are
// read.
TEST_P(CompressedFaults, AreObjectErrors) {
  const std::vector<std::uint8_t> content(100, 0x11);
  ObjectBuilder b;
  const auto index =
      b.add_compressed_section(".data", SHT_PROGBITS, kData, content, 4, GetParam().codec, GetParam().claimed);
  const auto bytes = b.build();
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object);
  auto data = object->section_data(index);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), ElfError::Kind::Object);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompressedFaults,
                         ::testing::Values(CompressionFault{"ZlibLonger", Compression::Zlib, 99},
                                           CompressionFault{"ZlibShorter", Compression::Zlib, 101},
                                           CompressionFault{"ZstdLonger", Compression::Zstd, 99},
                                           CompressionFault{"ZstdShorter", Compression::Zstd, 101},
                                           // 4 GiB claimed by a few bytes: refused before allocating.
                                           CompressionFault{"ZstdHuge", Compression::Zstd, 0xffffffff}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first 32-bit word of a compressed section is its compression type, and 77 is no known type.
// The error text must name it.
TEST(Compressed, UnknownCodecAndShortHeaderAreRefused) {
  ObjectBuilder b;
  const auto index = b.add_compressed_section(".data", SHT_PROGBITS, kData, zeros(10), 4, Compression::Zlib);
  auto bytes = b.build();
  const auto offset = b.layout().section_offsets[index];
  put_u32(bytes, offset, 77);
  {
    auto object = ObjectFile::parse(bytes);
    ASSERT_TRUE(object);
    auto data = object->section_data(index);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error().message().find("unsupported compression type 77"), std::string::npos);
  }
  // An 8-byte section is smaller than either class's compression header, so it is refused.
  put_u32(bytes, section_field(b, index, kShSize), 8);
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->section_data(index));
}

// sh_size 0x10000 runs far past the end of the file. Parsing does not check it, but reading the
// data does, and the message names section 1.
TEST(SectionData, OutsideTheObjectIsAnObjectError) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  auto bytes = b.build();
  put_u32(bytes, section_field(b, text, kShSize), 0x10000);
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object);
  auto data = object->section_data(text);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message(), "object error: section 1 lies outside the object");
}

}  // namespace
}  // namespace zyr::elf

namespace zyr::elf {
namespace {

// Cutting 5 bytes off each stored stream leaves it unfinished, and both decoders must refuse it
// rather than return partial contents.
TEST(Compressed, TruncatedStreamsAreRefused) {
  std::vector<std::uint8_t> content(3000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 % 256);
  for (auto codec : {Compression::Zlib, Compression::Zstd}) {
    ObjectBuilder b;
    const auto index = b.add_compressed_section(".data", SHT_PROGBITS, kData, content, 4, codec);
    auto bytes = b.build();
    const auto stored = get_u32(bytes, section_field(b, index, kShSize));
    put_u32(bytes, section_field(b, index, kShSize), stored - 5);
    auto object = ObjectFile::parse(bytes);
    ASSERT_TRUE(object);
    EXPECT_FALSE(object->section_data(index)) << static_cast<int>(codec);
  }
}

// With a limit of 100 bytes, a 1 MiB section is still decompressed to learn its size. The result
// reports that size but holds no bytes.
TEST(Compressed, BeyondTheLimitIsMeasuredNotHeld) {
  const std::vector<std::uint8_t> content(1 << 20, 0);
  ObjectBuilder b;
  const auto index = b.add_compressed_section(".data", SHT_PROGBITS, kData, content, 4, Compression::Zstd);
  const auto bytes = b.build();
  auto object = ObjectFile::parse(bytes);
  ASSERT_TRUE(object);
  auto data = object->section_data(index, 100);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->size(), content.size());
  EXPECT_FALSE(data->held());
  EXPECT_TRUE(data->bytes().empty());
}

// A compressed SHT_RELA section must be decompressed before its entries are read, for both codecs.
TEST(Compressed, RelocationSectionsAreReadDecompressed) {
  for (auto codec : {Compression::Zlib, Compression::Zstd}) {
    ObjectBuilder b;
    const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
    const auto sym = b.add_symbol("f", text, 0, STB_GLOBAL, STT_FUNC);
    // Two RELA entries: (offset, sym << 8 | type, addend).
    const auto raw = words({4, (sym << 8) | 9, 0xfffffffc, 8, (sym << 8) | 17, 16});
    const auto rela = b.add_compressed_section(".rela.text", SHT_RELA, SHF_INFO_LINK, raw, 4, codec);
    // link names the symbol table and info the patched section, which is how relocations_for(text)
    // finds this section.
    b.section(rela).link = elfwriter::kSymbolTable;
    b.section(rela).info = text;
    const auto bytes = b.build();
    auto object = ObjectFile::parse(bytes);
    ASSERT_TRUE(object);
    std::vector<RelocationEntry> out;
    ASSERT_TRUE(object->relocations_for(text, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].offset, 4u);
    EXPECT_EQ(out[0].type, 9u);
    EXPECT_EQ(out[0].symbol, sym);
    EXPECT_EQ(out[0].addend, -4);
    EXPECT_EQ(out[1].type, 17u);
    EXPECT_EQ(out[1].addend, 16);
  }
}

}  // namespace
}  // namespace zyr::elf
