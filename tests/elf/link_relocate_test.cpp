// The relocation pass: how targets and values are resolved for each kind of
// symbol, the encodings driving it (REL, RELA, CREL), and its failures.
#include <gtest/gtest.h>

#include "link_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using elfwriter::Relocation;

// main in .text (16 bytes, filled with 0x12345678 words) at 0x4c000; data
// (8 bytes) at 0x4c010 with local "table" at its start; one relocation
// section of `encoding` for .text.
struct Fixture {
  // Section indices (text, data) and symbol indices (main, table) in the built object.
  ObjectBuilder b;
  std::uint32_t text, data, main, table;
  // table is added before main, so the local symbol comes before the global one as the symbol
  // table needs.
  explicit Fixture(std::uint8_t elf_class = ELFCLASS32) {
    b.set_class(elf_class);
    text = b.add_section(".text", SHT_PROGBITS, kText, words({0x12345678, 0x12345678, 0x12345678, 0x12345678}), 4);
    data = b.add_section(".data", SHT_PROGBITS, kData, zeros(8), 4);
    table = b.add_symbol("table", data, 0, STB_LOCAL, STT_OBJECT);
    main = b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  }
  // Adds one relocation section for .text, then builds and links the object on its own.
  ElfResult<LinkedImage> link_with(Encoding encoding, std::vector<Relocation> relocations, LinkOptions o = options()) {
    b.add_relocations(text, encoding, std::move(relocations));
    return link_all({b.build()}, o);
  }
};

// Type 4 writes the whole word: table 0x4c010 + 4 = 0x4c014. Type 7 puts (0x4c000 + 8) / 4 into
// the low 18 bits. Type 3 puts 0x4c010 - 4 = 0x4c00c into the low 20 bits. Both keep the upper
// bits of the word already in place.
TEST(Relocate, AllEncodingsApplyTheSameWay) {
  for (auto encoding : {Encoding::Rela, Encoding::Crel}) {
    Fixture f;
    const auto result = f.link_with(encoding, {{0, 4, f.table, 4}, {4, 7, f.main, 8}, {8, 3, f.table, -4}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(get_u32(result->bytes, 0), 0x4c014u);
    EXPECT_EQ(get_u32(result->bytes, 4), (0x12345678u & ~0x3ffffu) | (0x4c008u / 4));
    EXPECT_EQ(get_u32(result->bytes, 8), (0x12345678u & ~0xfffffu) | 0x4c00cu);
  }
}

TEST(Relocate, RelIgnoresTheBytesInPlace) {
  Fixture f;
  // The word in place (0x12345678) is not an addend; the entry's addend is
  // not written for REL either.
  const auto result = f.link_with(Encoding::Rel, {{0, 4, f.table, 100}});
  ASSERT_TRUE(result) << result.error().message();
  // Only table's address, 0x4c010, is written.
  EXPECT_EQ(get_u32(result->bytes, 0), 0x4c010u);
}

TEST(Relocate, LaterRelocationsSeeEarlierOnes) {
  Fixture f;
  // Both entries patch offset 0 in entry order: type 4 writes 0x4c010, then type 3 keeps 0x00000
  // from its upper bits and ORs in 0x4c000.
  const auto result = f.link_with(Encoding::Rela, {{0, 4, f.table, 0}, {0, 3, f.main, 0}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(get_u32(result->bytes, 0), 0x0004c000u);  // upper 12 bits of 0x4c010 kept, lower 20 replaced
}

TEST(Relocate, FieldsBeyondTheSectionPatchTheNeighbour) {
  Fixture f;
  // .text is 16 bytes; offset 16 is the first word of .data.
  const auto result = f.link_with(Encoding::Rela, {{0, 0, f.table, 0}, {16, 4, f.main, 0}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(get_u32(result->bytes, 16), 0x4c000u);
}

TEST(Relocate, AbsoluteSymbolsUseTheirValue) {
  Fixture f;
  const auto abs = f.b.add_symbol("mmio", SHN_ABS, 0x7f000, STB_LOCAL, STT_NOTYPE);
  // An SHN_ABS symbol keeps its value, so 0x7f000 + 0x10 gives 0x7f010, independent of the image
  // base.
  const auto result = f.link_with(Encoding::Rela, {{0, 4, abs, 0x10}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(get_u32(result->bytes, 0), 0x7f010u);
}

TEST(Relocate, UndefinedSymbolsResolveThroughTheFinalTableIncludingLocals) {
  // An undefined reference resolves by name against every placed
  // definition, local ones of other objects included.
  ObjectBuilder other;
  const auto text2 = other.add_section(".text.helper", SHT_PROGBITS, kText, zeros(8), 8);
  other.add_symbol("helper_local", text2, 4, STB_LOCAL, STT_FUNC);
  other.add_symbol("helper", text2, 0, STB_GLOBAL, STT_FUNC);
  Fixture f;
  const auto helper = f.b.add_symbol("helper", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  const auto local = f.b.add_symbol("helper_local", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  f.b.add_relocations(f.text, Encoding::Rela, {{0, 4, helper, 0}, {4, 4, local, 0}});
  // Nothing references this object's .data, so it is dropped and .text.helper (align 8) follows
  // the 16-byte .text at 0x4c010. helper is then 0x4c010 and the other object's local helper_local
  // is 0x4c014.
  const auto result = link_all({f.b.build(), other.build()}, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(get_u32(result->bytes, 0), 0x4c010u);
  EXPECT_EQ(get_u32(result->bytes, 4), 0x4c014u);
}

// `run` adds whatever the case needs to the fixture and performs the link.
struct Failure {
  const char* name;
  std::function<ElfResult<LinkedImage>(Fixture&)> run;
  std::string message;
};

class RelocateFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(RelocateFailures, HaveTheirMessage) {
  Fixture f;
  EXPECT_EQ(link_message(GetParam().run(f)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RelocateFailures,
    ::testing::Values(Failure{"NoSymbol",
                              [](Fixture& f) {
                                // Index 0 is the null symbol, so the target is treated as
                                // absolute, which these relocations refuse.
                                return f.link_with(Encoding::Rela, {{0, 4, 0, 0x4c000}});
                              },
                              "link error: unsupported relocation target Absolute"},
                      Failure{"Undefined",
                              [](Fixture& f) {
                                const auto u = f.b.add_symbol("missing", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
                                return f.link_with(Encoding::Rela, {{0, 4, u, 0}});
                              },
                              "link error: undefined symbol missing"},
                      Failure{"Common",
                              [](Fixture& f) {
                                // A common symbol has no section to place, so no address can be
                                // given.
                                const auto c = f.b.add_symbol("pool", SHN_COMMON, 16, STB_GLOBAL, STT_OBJECT);
                                return f.link_with(Encoding::Rela, {{0, 4, c, 0}});
                              },
                              "link error: relocation symbol has no section"},
                      Failure{"Negative",
                              [](Fixture& f) {
                                // 0x4c000 - 0x4c001 = -1, below zero.
                                return f.link_with(Encoding::Rela, {{0, 4, f.main, -0x4c001}});
                              },
                              "link error: negative relocation value"},
                      Failure{"OutsideTheImage",
                              [](Fixture& f) {
                                // Only the 16-byte .text is placed, so 4 bytes at offset 22 fall
                                // past the image.
                                return f.link_with(Encoding::Rela, {{22, 4, f.main, 0}});
                              },
                              "link error: relocation outside section"},
                      Failure{"ValueBeforeLocation",
                              [](Fixture& f) {
                                // The location 0x4c000 + 400 lies after the value 0x4c000, which
                                // type 2 cannot encode. This is reported before the bounds, even
                                // though offset 400 is also past the image.
                                return f.link_with(Encoding::Rela, {{400, 2, f.main, 0}});
                              },
                              "link error: unrepresentable relocation type 2 value 0x4c000"},
                      Failure{"UnknownType",
                              [](Fixture& f) {
                                return f.link_with(Encoding::Crel, {{0, 12, f.main, 0}});
                              },
                              "link error: unknown Tessaron relocation 12"},
                      Failure{"SymbolIndexOutOfRange",
                              [](Fixture& f) {
                                // The symbol table holds far fewer than 100 entries.
                                return f.link_with(Encoding::Rela, {{0, 4, 99, 0}});
                              },
                              "object error: symbol index 99 is out of range"},
                      // Found by the reachability walk, which visits the symbol's section.
                      Failure{"SymbolInAMissingSection",
                              [](Fixture& f) {
                                const auto s = f.b.add_symbol("ghost", 500, 0, STB_LOCAL, STT_FUNC);
                                return f.link_with(Encoding::Rela, {{0, 4, s, 0}});
                              },
                              "object error: section index 500 is out of range"},
                      Failure{"UnreadableUndefinedName",
                              [](Fixture& f) {
                                // The name offset is past the string table; an undefined symbol
                                // needs its name to be looked up.
                                const auto u = f.b.add_symbol(elfwriter::Symbol{.name_offset = 0xffff});
                                return f.link_with(Encoding::Rela, {{0, 4, u, 0}});
                              },
                              "object error: symbol name at offset 65535 cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelocateFailures, SixtyFourBitOverflows) {
  {
    Fixture f(ELFCLASS64);
    // 0x7fffffffffffffff plus the addend 1 exceeds the largest signed 64-bit value.
    const auto big = f.b.add_symbol("big", SHN_ABS, 0x7fffffffffffffff, STB_LOCAL, STT_NOTYPE);
    EXPECT_EQ(link_message(f.link_with(Encoding::Rela, {{0, 5, big, 1}})), "link error: relocation value overflow");
  }
  {
    Fixture f(ELFCLASS64);
    // .data lies at image offset 0x10: adding r_offset 2^64 - 8 overflows.
    f.b.add_relocations(f.data, Encoding::Rela, {{~0ull - 7, 4, f.main, 0}});
    // The relocation against table keeps .data placed, so its own relocation section with the huge
    // offset is processed.
    EXPECT_EQ(link_message(f.link_with(Encoding::Rela, {{0, 4, f.table, 0}})),
              "link error: relocation offset overflow");
  }
}

TEST(RelocateFailures, FirstFailureLeavesNothing) {
  Fixture f;
  const auto u = f.b.add_symbol("missing", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  // The second entry fails as undefined and the third has the unknown type 12; only the undefined
  // symbol is reported, and the result carries no image.
  const auto result = f.link_with(Encoding::Rela, {{0, 4, f.table, 0}, {4, 4, u, 0}, {8, 12, f.main, 0}});
  EXPECT_EQ(link_message(result), "link error: undefined symbol missing");
}

}  // namespace
}  // namespace zyr::elf
