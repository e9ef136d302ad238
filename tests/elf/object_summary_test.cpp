// inspect_object: the header gates, reader errors, the symbol rules, the
// relocation types of all three encodings, section names and the JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "elf/object_summary.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using elfwriter::Relocation;
using elfwriter::Symbol;
using Strings = std::vector<std::string>;

// One 8-byte .text section; gate cases shrink or edit this valid object so only the part under
// test is wrong.
std::vector<std::uint8_t> minimal_object() {
  ObjectBuilder b;
  b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  return b.build();
}

// --- gates -----------------------------------------------------------------

struct GateCase {
  const char* name;
  // Built anew each time the case runs, so one case's edits never reach another.
  std::function<std::vector<std::uint8_t>()> bytes;
  const char* message;
};

class Gates : public ::testing::TestWithParam<GateCase> {};

// Every gate failure is a Link error with no source, unlike the reader failures below, which wrap
// the reader's error as their cause.
TEST_P(Gates, RefuseWithTheirMessage) {
  const auto result = inspect_object(GetParam().bytes());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ElfError::Kind::Link);
  EXPECT_EQ(result.error().message(), GetParam().message);
  EXPECT_EQ(result.error().source(), nullptr);
}

// Shared by every gate case that fails before the machine field is judged: short, empty, wrong
// magic, big-endian or 64-bit input all get the same text.
const char* kNotElf32 = "link error: kernel object is not little-endian ELF32";

INSTANTIATE_TEST_SUITE_P(Header, Gates,
                         ::testing::Values(GateCase{"Nineteen",
                                                    [] {
                                                      auto b = minimal_object();
                                                      // Cut to 19 bytes the object gets the generic
                                                      // message, while Machine40Truncated below, cut to
                                                      // 20, still reaches the machine check.
                                                      b.resize(19);
                                                      return b;
                                                    },
                                                    kNotElf32},
                                           GateCase{"Empty", [] { return std::vector<std::uint8_t>{}; }, kNotElf32},
                                           GateCase{"BadMagic",
                                                    [] {
                                                      auto b = minimal_object();
                                                      // Replaces the 'E' of the ELF magic with a lowercase
                                                      // letter, leaving every other byte valid.
                                                      b[1] = 'e';
                                                      return b;
                                                    },
                                                    kNotElf32},
                                           GateCase{"BigEndian",
                                                    [] {
                                                      ObjectBuilder b;
                                                      b.set_data(ELFDATA2MSB);
                                                      return b.build();
                                                    },
                                                    kNotElf32},
                                           GateCase{"Elf64",
                                                    [] {
                                                      ObjectBuilder b;
                                                      b.set_class(ELFCLASS64);
                                                      return b.build();
                                                    },
                                                    kNotElf32},
                                           GateCase{"Elf64OtherMachine",
                                                    [] {
                                                      ObjectBuilder b;
                                                      // A 64-bit object with another machine still gets
                                                      // the ELF32 message, so the class is checked before
                                                      // the machine.
                                                      b.set_class(ELFCLASS64).set_machine(62);
                                                      return b.build();
                                                    },
                                                    kNotElf32},
                                           GateCase{"Machine40",
                                                    [] {
                                                      ObjectBuilder b;
                                                      b.set_machine(40);
                                                      return b.build();
                                                    },
                                                    "link error: ELF machine 0x28 is not Tessaron"},
                                           GateCase{"Machine62",
                                                    [] {
                                                      ObjectBuilder b;
                                                      b.set_machine(62);
                                                      return b.build();
                                                    },
                                                    "link error: ELF machine 0x3e is not Tessaron"},
                                           // The machine gate comes before the rest of the file is examined.
                                           GateCase{"Machine40Truncated",
                                                    [] {
                                                      ObjectBuilder b;
                                                      b.set_machine(40);
                                                      auto bytes = b.build();
                                                      // Twenty bytes still cover the 2-byte machine field
                                                      // at offset 18 of the ELF header, so the machine is
                                                      // refused before any later field is needed.
                                                      bytes.resize(20);
                                                      return bytes;
                                                    },
                                                    "link error: ELF machine 0x28 is not Tessaron"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- reader errors ---------------------------------------------------------

struct ReaderCase {
  const char* name;
  // Receives the built bytes and the builder, whose layout locates each section header field to
  // overwrite.
  std::function<void(std::vector<std::uint8_t>&, const ObjectBuilder&)> corrupt;
};

class ReaderErrors : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderErrors, AreObjectErrorsWithTheReaderTextAsCause) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  auto bytes = b.build();
  // Corrupting after build keeps the builder's layout valid for section_field while the bytes turn
  // wrong.
  GetParam().corrupt(bytes, b);
  const auto result = inspect_object(bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ElfError::Kind::Object);
  EXPECT_TRUE(result.error().message().starts_with("object error: ")) << result.error().message();
  ASSERT_NE(result.error().source(), nullptr);
  // The top message is exactly "object error: " plus the source's message, so the reader's text
  // passes through unchanged as the cause.
  EXPECT_EQ("object error: " + result.error().source()->message(), result.error().message());
}

INSTANTIATE_TEST_SUITE_P(
    Corruptions, ReaderErrors,
    ::testing::Values(
        ReaderCase{"SectionTablePastTheEnd",
                   [](auto& bytes, const auto&) { put_u32(bytes, kShoff, static_cast<std::uint32_t>(bytes.size())); }},
        ReaderCase{"SectionTableCutShort", [](auto& bytes, const auto&) { bytes.resize(bytes.size() - 1); }},
        ReaderCase{"HeaderOnly", [](auto& bytes, const auto&) { bytes.resize(20); }},
        ReaderCase{"SectionCountTooLarge", [](auto& bytes, const auto&) { put_u16(bytes, kShnum, 200); }},
        ReaderCase{"WrongEntrySize", [](auto& bytes, const auto&) { put_u16(bytes, kShentsize, 32); }},
        ReaderCase{"NameTableIndexOutOfRange", [](auto& bytes, const auto&) { put_u16(bytes, kShstrndx, 99); }},
        ReaderCase{"SymbolTableOutsideTheObject",
                   [](auto& bytes, const auto& b) {
                     // section_field gives the byte offset of one field in the named section's
                     // header within the built object.
                     put_u32(bytes, section_field(b, b.layout().symbol_table, kShOffset), 0xfffff000);
                   }},
        ReaderCase{
            "SymbolTableSizeNotWhole",
            [](auto& bytes, const auto& b) { put_u32(bytes, section_field(b, b.layout().symbol_table, kShSize), 20); }},
        ReaderCase{"SymbolNamesOutOfRange",
                   [](auto& bytes, const auto& b) {
                     // A symbol table's link names its string table; 77 names no section in this
                     // object.
                     put_u32(bytes, section_field(b, b.layout().symbol_table, kShLink), 77);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- symbols ---------------------------------------------------------------

TEST(Symbols, FollowTheDefinitionRules) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  const auto other = b.add_section(".text.other", SHT_PROGBITS, kText, zeros(16), 4);
  const auto tls = b.add_section(".tdata", SHT_PROGBITS, kData | SHF_TLS, zeros(4), 4);
  // STT_FILE symbols are skipped, here under SHN_ABS and again below in .text.
  b.add_symbol("kernel.c", SHN_ABS, 0, STB_LOCAL, STT_FILE);
  b.add_symbol("", text, 0, STB_LOCAL, STT_SECTION);
  b.add_symbol(".text", text, 0, STB_LOCAL, STT_SECTION);  // section symbols never count
  // A local NOTYPE symbol whose name starts with "$" is skipped; $x and $d.1 are both left out.
  b.add_symbol("$x", text, 0, STB_LOCAL, STT_NOTYPE);      // mapping symbol
  b.add_symbol("$d.1", text, 8, STB_LOCAL, STT_NOTYPE);
  // Both dup symbols appear in the result, so duplicate names are kept rather than merged.
  b.add_symbol("dup", other, 0, STB_LOCAL, STT_FUNC);
  b.add_symbol("dup", text, 0, STB_LOCAL, STT_FUNC);
  b.add_symbol("local_label", text, 4, STB_LOCAL, STT_NOTYPE);
  // Kept despite its "$" because its type is OBJECT, not NOTYPE; local_label above is NOTYPE
  // without a "$" and is kept too.
  b.add_symbol("$local_object", text, 4, STB_LOCAL, STT_OBJECT);
  // TLS symbols are left out of both lists.
  b.add_symbol("tls_var", tls, 0, STB_GLOBAL, STT_TLS);
  b.add_symbol("$x", text, 0, STB_GLOBAL, STT_NOTYPE);  // a global of a mapping-symbol name is defined
  b.add_symbol("weak_fn", text, 0, STB_WEAK, STT_FUNC);
  b.add_symbol("Zeta", text, 0, STB_GLOBAL, STT_OBJECT);
  // None of the absolute, common-index, STT_COMMON, IFUNC or reserved-index symbols, here down to
  // reserved_index, appears in either list.
  b.add_symbol("abs_value", SHN_ABS, 0x1000, STB_GLOBAL, STT_NOTYPE);
  b.add_symbol("common_buffer", SHN_COMMON, 16, STB_GLOBAL, STT_OBJECT);
  b.add_symbol("common_typed", text, 0, STB_GLOBAL, STT_COMMON);
  b.add_symbol("ifunc", text, 0, STB_GLOBAL, STT_GNU_IFUNC);
  b.add_symbol("reserved_index", 0xff10, 0, STB_GLOBAL, STT_FUNC);
  // Its section index is carried through the extended index table and it still counts as defined.
  b.add_symbol(Symbol{.name = "far_away", .section = text, .binding = STB_GLOBAL, .type = STT_FUNC, .extended = true});
  b.add_symbol("puts", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  b.add_symbol("abort", SHN_UNDEF, 0, STB_GLOBAL, STT_FUNC);
  b.add_symbol("abort", SHN_UNDEF, 0, STB_WEAK, STT_NOTYPE);
  b.add_symbol("kernel2.c", text, 0, STB_LOCAL, STT_FILE);  // STT_FILE is ignored wherever it lies
  // A name offset past the string table makes the name unreadable, so the symbol is dropped
  // without an error.
  b.add_symbol(Symbol{.section = text, .binding = STB_GLOBAL, .type = STT_FUNC, .name_offset = 0xffff});
  b.add_symbol("\xc3\xa9t\xc3\xa9", text, 0, STB_GLOBAL, STT_FUNC);
  b.add_symbol("bad\xff", text, 0, STB_GLOBAL, STT_FUNC);  // not UTF-8: its name cannot be read

  const auto summary = inspect_object(b.build());
  ASSERT_TRUE(summary) << summary.error().message();
  // Sorted by byte value: "$" first, uppercase Z before lowercase letters, and the UTF-8 name,
  // starting with byte 0xc3, last.
  EXPECT_EQ(summary->defined_symbols, (Strings{"$local_object", "$x", "Zeta", "dup", "dup", "far_away", "local_label",
                                               "weak_fn", "\xc3\xa9t\xc3\xa9"}));
  // The weak undefined abort counts as undefined too, and both abort entries stay.
  EXPECT_EQ(summary->undefined_symbols, (Strings{"abort", "abort", "puts"}));
}

TEST(Symbols, NoSymbolTableMeansEmptyLists) {
  ObjectBuilder b;
  // Without a symbol table the builder also writes no string table, leaving only .text and
  // .shstrtab.
  b.set_symbol_table(false);
  b.add_section(".text", SHT_PROGBITS, kText, zeros(4), 4);
  const auto summary = inspect_object(b.build());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->defined_symbols.empty());
  EXPECT_TRUE(summary->undefined_symbols.empty());
  EXPECT_EQ(summary->sections, (Strings{".text", ".shstrtab"}));
}

// --- relocation types ------------------------------------------------------

TEST(RelocationTypes, AreCollectedOverSectionsSortedAndUnique) {
  // The same relocations are written in each of the three encodings, and each must give the same
  // type list.
  for (auto encoding : {Encoding::Rel, Encoding::Rela, Encoding::Crel}) {
    ObjectBuilder b;
    const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
    const auto data = b.add_section(".data", SHT_PROGBITS, kData, zeros(16), 4);
    const auto sym = b.add_symbol("x", data, 0, STB_GLOBAL, STT_OBJECT);
    b.add_relocations(text, encoding, {{0, 5, sym, 0}, {8, 1, sym, 0}});
    // Types 5 and 1 in one section and 5 and 3 in the other give {1, 3, 5}: gathered across
    // sections, sorted, and the repeated 5 kept once; the negative addend does not matter.
    b.add_relocations(data, encoding, {{0, 5, sym, 0}, {4, 3, sym, -4}});
    const auto summary = inspect_object(b.build());
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->relocation_types, (std::vector<std::uint32_t>{1, 3, 5}));
  }
}

TEST(RelocationTypes, CountOnlySectionsLinkedToTheSymbolTableAndNamingASection) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  const auto sym = b.add_symbol("x", text, 0, STB_GLOBAL, STT_FUNC);
  b.add_relocations(text, Encoding::Rela, {{0, 7, sym, 0}});
  // Linked to .text instead of the symbol table, so its type 9 is left out.
  const auto wrong_link = b.add_relocations(text, Encoding::Rela, {{0, 9, sym, 0}});
  b.section(wrong_link).link = text;
  const auto wrong_info = b.add_relocations(text, Encoding::Crel, {{0, 11, sym, 0}});
  // An info naming no section (500) drops the section's type 11 silently instead of failing.
  b.section(wrong_info).info = 500;
  const auto summary = inspect_object(b.build());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->relocation_types, (std::vector<std::uint32_t>{7}));
}

TEST(RelocationTypes, UndecodableRelocationSectionIsAnObjectError) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  const auto rel = b.add_relocations(text, Encoding::Rel, {{0, 7, 0, 0}});
  auto bytes = b.build();
  // Elf32_Rel entries are 8 bytes, so a size of 7 cannot be decoded.
  put_u32(bytes, section_field(b, rel, kShSize), 7);
  const auto result = inspect_object(bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ElfError::Kind::Object);
}

// --- sections and JSON -----------------------------------------------------

TEST(Sections, FollowHeaderOrderAndSkipUnreadableNames) {
  ObjectBuilder b;
  b.add_section(".text", SHT_PROGBITS, kText, zeros(4), 4);
  // A name offset past the section name table makes the name unreadable; the section is skipped,
  // not an error.
  b.add_section(elfwriter::Section{.name = "lost", .name_offset = 0x7fff});
  b.add_section(".text", SHT_PROGBITS, kText, zeros(4), 4);
  // The name ends in an unfinished UTF-8 sequence, so it is skipped like the unreadable one.
  b.add_section("bad\xc3", SHT_PROGBITS, 0, {});
  b.add_nobits(".bss", 64);
  const auto summary = inspect_object(b.build());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->architecture, "Tessaron");
  // Duplicate names are kept and header order is followed; the builder's tables come after the
  // sections added here.
  EXPECT_EQ(summary->sections, (Strings{".text", ".text", ".bss", ".symtab", ".strtab", ".shstrtab"}));
}

TEST(Json, HasTheFiveKeysInOrderAndEmptyArrays) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  // The quotes in this name must come out escaped in the JSON.
  b.add_symbol("say \"hi\"", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  const auto summary = inspect_object(b.build());
  ASSERT_TRUE(summary) << summary.error().message();
  // Keys appear in this fixed order; an empty array prints as [] on one line.
  EXPECT_EQ(summary_json(*summary), R"({
  "architecture": "Tessaron",
  "sections": [
    ".text",
    ".symtab",
    ".strtab",
    ".shstrtab"
  ],
  "defined_symbols": [
    "main"
  ],
  "undefined_symbols": [
    "say \"hi\""
  ],
  "relocation_types": []
})");
}

}  // namespace
}  // namespace zyr::elf
