// The object writer, read back with libelf: the tests of the readers trust
// these objects, so their headers, tables and generated contents must be
// what a conventional ELF reader sees, in both classes and byte orders.
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <memory>
#include <string>

#include "elfwriter/elf_writer.hpp"

namespace {

using namespace zyr::elfwriter;

// Custom deleter so the unique_ptr calls elf_end on the libelf descriptor, including when an
// ASSERT returns from the test early.
struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

// elf_version must be called before libelf accepts a descriptor. elf_memory reads the caller's
// buffer in place, so `bytes` must outlive the returned pointer; it is taken non-const because
// elf_memory takes a char pointer.
ElfPtr open(std::vector<std::uint8_t>& bytes) {
  elf_version(EV_CURRENT);
  return ElfPtr(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
}

// Resolves the name through the section header string table index that libelf reports. A failed
// lookup returns "<bad>", so a wrong name shows up as a readable test failure instead of a null
// string.
std::string section_name(Elf* e, std::size_t index) {
  std::size_t shstrndx = 0;
  elf_getshdrstrndx(e, &shstrndx);
  GElf_Shdr shdr;
  gelf_getshdr(elf_getscn(e, index), &shdr);
  const char* name = elf_strptr(e, shstrndx, shdr.sh_name);
  return name ? name : "<bad>";
}

// One EI_CLASS value and one EI_DATA value; the round-trip test runs once for each pair.
struct Variant {
  std::uint8_t elf_class;
  std::uint8_t data;
};

class WriterRoundTrip : public ::testing::TestWithParam<Variant> {};

// Symbols are added as helper, main, abs, ext, far, so their indices are 1 to 5 after the null
// symbol. The sections come out in the order listed below, which is why indices 7 and 8 are
// written directly.
TEST_P(WriterRoundTrip, SectionsSymbolsAndRelocationsReadBack) {
  ObjectBuilder b;
  b.set_class(GetParam().elf_class).set_data(GetParam().data);
  const auto text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, {1, 2, 3, 4, 5, 6, 7, 8}, 4);
  const auto bss = b.add_nobits(".bss", 0x40, 8);
  const auto local = b.add_symbol("helper", text, 4, STB_LOCAL, STT_FUNC, 4);
  const auto main = b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC, 8);
  b.add_symbol("abs", SHN_ABS, 0x1234, STB_GLOBAL, STT_NOTYPE);
  b.add_symbol("ext", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  // Marked extended, so its section index goes to .symtab_shndx and its st_shndx holds SHN_XINDEX,
  // as checked further down.
  Symbol x{.name = "far", .section = bss, .value = 8, .binding = STB_GLOBAL, .type = STT_OBJECT, .extended = true};
  b.add_symbol(x);
  // Each entry reads {offset, type, symbol, addend}; the first gives r_offset 0, type 4 and addend
  // -8 below.
  const auto rela = b.add_relocations(text, Encoding::Rela, {{0, 4, main, -8}, {4, 17, local, 16}});
  // REL entries have no addend field, so the 99 cannot be read back; only the offset is checked.
  const auto rel = b.add_relocations(text, Encoding::Rel, {{4, 3, main, 99}});
  auto bytes = b.build();

  auto e = open(bytes);
  ASSERT_TRUE(e) << elf_errmsg(-1);
  GElf_Ehdr ehdr;
  ASSERT_NE(gelf_getehdr(e.get(), &ehdr), nullptr);
  EXPECT_EQ(ehdr.e_machine, kTessaronMachine);
  EXPECT_EQ(ehdr.e_type, ET_REL);
  EXPECT_EQ(ehdr.e_ident[EI_CLASS], GetParam().elf_class);
  EXPECT_EQ(ehdr.e_ident[EI_DATA], GetParam().data);

  std::size_t count = 0;
  // elf_getshdrnum returns 0 on success.
  ASSERT_EQ(elf_getshdrnum(e.get(), &count), 0);
  // null, .text, .bss, .rela.text, .rel.text, .symtab, .strtab, .symtab_shndx, .shstrtab
  ASSERT_EQ(count, 9u);
  EXPECT_EQ(section_name(e.get(), text), ".text");
  EXPECT_EQ(section_name(e.get(), bss), ".bss");
  EXPECT_EQ(section_name(e.get(), rela), ".rela.text");
  EXPECT_EQ(section_name(e.get(), rel), ".rel.text");
  EXPECT_EQ(section_name(e.get(), b.layout().symbol_table), ".symtab");
  EXPECT_EQ(section_name(e.get(), 7), ".symtab_shndx");
  EXPECT_EQ(section_name(e.get(), 8), ".shstrtab");

  GElf_Shdr shdr;
  gelf_getshdr(elf_getscn(e.get(), bss), &shdr);
  EXPECT_EQ(shdr.sh_type, SHT_NOBITS);
  EXPECT_EQ(shdr.sh_size, 0x40u);
  EXPECT_EQ(shdr.sh_addralign, 8u);

  Elf_Scn* symscn = elf_getscn(e.get(), b.layout().symbol_table);
  gelf_getshdr(symscn, &shdr);
  // Symbol 0 is the null entry and 1 is the only local (helper), so the first global, main, is
  // index 2.
  EXPECT_EQ(shdr.sh_info, 2u);  // one past the last local
  Elf_Data* syms = elf_getdata(symscn, nullptr);
  Elf_Data* shndx = elf_getdata(elf_getscn(e.get(), 7), nullptr);
  GElf_Sym sym;
  Elf32_Word xindex = 0;
  // gelf_getsymshndx fills xindex from the .symtab_shndx data when st_shndx is SHN_XINDEX.
  ASSERT_NE(gelf_getsymshndx(syms, shndx, 2, &sym, &xindex), nullptr);
  // The symbol table's sh_link names its string table, so the name is read from there.
  EXPECT_STREQ(elf_strptr(e.get(), shdr.sh_link, sym.st_name), "main");
  EXPECT_EQ(sym.st_size, 8u);
  EXPECT_EQ(GELF_ST_BIND(sym.st_info), STB_GLOBAL);
  EXPECT_EQ(GELF_ST_TYPE(sym.st_info), STT_FUNC);
  ASSERT_NE(gelf_getsymshndx(syms, shndx, 3, &sym, &xindex), nullptr);
  EXPECT_EQ(sym.st_shndx, SHN_ABS);
  EXPECT_EQ(sym.st_value, 0x1234u);
  ASSERT_NE(gelf_getsymshndx(syms, shndx, 5, &sym, &xindex), nullptr);
  EXPECT_EQ(sym.st_shndx, SHN_XINDEX);
  EXPECT_EQ(xindex, bss);

  // A relocation section's sh_info names the section it patches and sh_link the symbol table it
  // indexes.
  Elf_Scn* relascn = elf_getscn(e.get(), rela);
  gelf_getshdr(relascn, &shdr);
  EXPECT_EQ(shdr.sh_info, text);
  EXPECT_EQ(shdr.sh_link, b.layout().symbol_table);
  GElf_Rela r;
  Elf_Data* relas = elf_getdata(relascn, nullptr);
  ASSERT_NE(gelf_getrela(relas, 0, &r), nullptr);
  EXPECT_EQ(r.r_offset, 0u);
  EXPECT_EQ(r.r_addend, -8);
  // gelf widens ELF32 r_info to the 64-bit layout.
  EXPECT_EQ(GELF_R_SYM(r.r_info), main);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 4u);
  ASSERT_NE(gelf_getrela(relas, 1, &r), nullptr);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 17u);
  EXPECT_EQ(r.r_addend, 16);
  GElf_Rel plain;
  ASSERT_NE(gelf_getrel(elf_getdata(elf_getscn(e.get(), rel), nullptr), 0, &plain), nullptr);
  EXPECT_EQ(plain.r_offset, 4u);

  // The contents 1 to 8 must come back in order in every byte order; the last byte being 8 shows
  // they were not swapped.
  Elf_Data* text_data = elf_getdata(elf_getscn(e.get(), text), nullptr);
  ASSERT_EQ(text_data->d_size, 8u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(text_data->d_buf)[7], 8);
}

INSTANTIATE_TEST_SUITE_P(ClassesAndByteOrders, WriterRoundTrip,
                         ::testing::Values(Variant{ELFCLASS32, ELFDATA2LSB}, Variant{ELFCLASS32, ELFDATA2MSB},
                                           Variant{ELFCLASS64, ELFDATA2LSB}, Variant{ELFCLASS64, ELFDATA2MSB}));

// 300 identical bytes compress well, so sh_size must drop below 300 while ch_size keeps 300 and
// ch_addralign the 16 passed in.
TEST(Writer, CompressedSectionCarriesHeaderAndStream) {
  std::vector<std::uint8_t> content(300, 0x5a);
  for (auto codec : {Compression::Zlib, Compression::Zstd}) {
    ObjectBuilder b;
    // libelf reads compression headers of non-allocated sections only.
    const auto index = b.add_compressed_section(".debug_info", SHT_PROGBITS, 0, content, 16, codec);
    auto bytes = b.build();
    auto e = open(bytes);
    ASSERT_TRUE(e);
    Elf_Scn* scn = elf_getscn(e.get(), index);
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    EXPECT_TRUE(shdr.sh_flags & SHF_COMPRESSED);
    GElf_Chdr chdr;
    ASSERT_NE(gelf_getchdr(scn, &chdr), nullptr) << elf_errmsg(-1);
    EXPECT_EQ(chdr.ch_type, codec == Compression::Zlib ? ELFCOMPRESS_ZLIB : ELFCOMPRESS_ZSTD);
    EXPECT_EQ(chdr.ch_size, 300u);
    EXPECT_EQ(chdr.ch_addralign, 16u);
    EXPECT_LT(shdr.sh_size, 300u);
  }
}

// 0xff10 sections exceed SHN_LORESERVE (0xff00), so neither the count nor the string table index
// fits the ELF header; libelf must read both through section 0. Section 0xff05 lies in the
// reserved range and must still carry its name.
TEST(Writer, ManySectionsUseExtendedNumbering) {
  ObjectBuilder b;
  for (int i = 0; i < 0xff10; ++i) b.add_section(Section{.name = "s"});
  auto bytes = b.build();
  auto e = open(bytes);
  ASSERT_TRUE(e);
  std::size_t count = 0, shstrndx = 0;
  ASSERT_EQ(elf_getshdrnum(e.get(), &count), 0);
  ASSERT_EQ(elf_getshdrstrndx(e.get(), &shstrndx), 0);
  EXPECT_EQ(count, 0xff10u + 4);
  EXPECT_EQ(section_name(e.get(), shstrndx), ".shstrtab");
  EXPECT_EQ(section_name(e.get(), 0xff05), "s");
}

}  // namespace
