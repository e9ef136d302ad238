// The stand-in compiler's assembler, object writer and .tbx container, in
// process: what a source turns into (bytes, relocations, symbols), the
// object read back with libelf, the errors a bad source gets with its line,
// and a container decoder that refuses every truncation.
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "common/kernel_object.hpp"
#include "common/kernel_source.hpp"
#include "common/tbx.hpp"

namespace {

using namespace zyr::sdk;

// Assembles under the default name "stem". On failure it records a non-fatal failure with the
// error's line and message and returns an empty module, so the caller's own ASSERTs on section
// counts stop the test instead of a crash.
KernelModule assemble(std::string_view text) {
  auto module = assemble_kernel(text, "stem");
  EXPECT_TRUE(module) << module.error().line << ": " << module.error().message;
  return module ? std::move(*module) : KernelModule{};
}

// Linear search that returns the first symbol with the given name. A missing name records a
// failure and returns a reference to one shared default symbol, so the following EXPECTs read
// defaults instead of touching a dangling reference.
const SourceSymbol& find(const KernelModule& m, std::string_view name) {
  for (const SourceSymbol& s : m.symbols) {
    if (s.name == name) return s;
  }
  static SourceSymbol none;
  ADD_FAILURE() << "no symbol " << name;
  return none;
}

constexpr std::string_view kKernel = R"(# a kernel with one of everything
.kernel "demo kernel"
.text
.global main
.type main, @function
main:   .reloc 7, helper+8        # patches the next word
        .word 0x2c000000
        .reloc 9, table-4
        .half 0x1234, -1
        .byte 0xff, -128
        .align 8, 0xee
        .quad -2
.size main
.rodata
table:  .asciz "a#b\n\x41"
.bss
buf:    .zero 64
        .align 16
.section .data, "aw", 2
.weak maybe
        .reloc 4, maybe
        .word 0
.set LIMIT, 0x80000
.local $d
$d: end: .space 3, 7
)";

// Sections are expected in order of first appearance: .text, .rodata, .bss, then the .data named
// by .section.
TEST(SdkAssembler, SourceBecomesSectionsSymbolsAndRelocations) {
  const KernelModule m = assemble(kKernel);
  EXPECT_EQ(m.kernel_name, "demo kernel");
  EXPECT_EQ(m.machine, kTessaronMachine);
  ASSERT_EQ(m.sections.size(), 4u);

  const SourceSection& text = m.sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.flags, SHF_ALLOC | SHF_EXECINSTR);
  // Alignment starts at some default, and .align 8 lifts it to 8.
  EXPECT_EQ(text.alignment, 8u);  // raised by .align
  const std::vector<std::uint8_t> expected = {0x00, 0x00, 0x00, 0x2c, 0x34, 0x12, 0xff, 0xff, 0xff, 0x80, 0xee, 0xee,
                                              0xee, 0xee, 0xee, 0xee, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(text.bytes, expected);
  EXPECT_EQ(text.size, expected.size());
  ASSERT_EQ(text.relocations.size(), 2u);
  // Each .reloc takes the offset where the next data lands: 0 before the .word, and 4 before the
  // .half.
  EXPECT_EQ(text.relocations[0].offset, 0u);
  EXPECT_EQ(text.relocations[0].type, 7u);
  EXPECT_EQ(m.symbols[text.relocations[0].symbol].name, "helper");
  EXPECT_EQ(text.relocations[0].addend, 8);
  EXPECT_EQ(text.relocations[1].offset, 4u);
  EXPECT_EQ(m.symbols[text.relocations[1].symbol].name, "table");
  EXPECT_EQ(text.relocations[1].addend, -4);

  // The escape \x41 becomes 'A', and .asciz adds the trailing zero.
  EXPECT_EQ(m.sections[1].bytes, (std::vector<std::uint8_t>{'a', '#', 'b', '\n', 'A', 0}));
  EXPECT_EQ(m.sections[2].kind, SectionKind::NoBits);
  EXPECT_EQ(m.sections[2].flags, SHF_ALLOC | SHF_WRITE);
  // In the @nobits .bss, .zero 64 adds size but no bytes. The later .align 16 only raises
  // alignment, since 64 is already a multiple of 16.
  EXPECT_EQ(m.sections[2].size, 64u);
  EXPECT_TRUE(m.sections[2].bytes.empty());
  EXPECT_EQ(m.sections[2].alignment, 16u);
  // The third .section operand sets alignment 2. The .data bytes are the 4-byte .word 0 followed
  // by .space 3, 7.
  EXPECT_EQ(m.sections[3].alignment, 2u);
  EXPECT_EQ(m.sections[3].bytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 7, 7, 7}));

  const SourceSymbol& main = find(m, "main");
  EXPECT_EQ(main.binding, Binding::Global);
  EXPECT_EQ(main.type, SymbolType::Function);
  EXPECT_EQ(main.section, 0u);
  // A bare .size takes the distance from the label to the current offset, which is the 24 bytes of
  // .text traced above.
  EXPECT_EQ(main.size, 24u);  // .size without a value: up to here
  const SourceSymbol& helper = find(m, "helper");
  EXPECT_FALSE(helper.defined());
  EXPECT_EQ(helper.binding, Binding::Global);  // only referenced: external
  EXPECT_EQ(find(m, "maybe").binding, Binding::Weak);
  EXPECT_FALSE(find(m, "maybe").defined());
  EXPECT_EQ(find(m, "table").binding, Binding::Local);
  EXPECT_TRUE(find(m, "LIMIT").absolute);
  EXPECT_EQ(find(m, "LIMIT").value, 0x80000u);
  // Both labels on the last line sit after the 4-byte .word in .data, so both values are 4.
  EXPECT_EQ(find(m, "$d").value, 4u);
  EXPECT_EQ(find(m, "end").value, 4u);  // two labels on one line
}

// With no .kernel directive the name falls back to the stem argument. Empty text yields no
// sections and no error.
TEST(SdkAssembler, DefaultNameAndEmptySource) {
  auto m = assemble_kernel("", "conv.tar");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kernel_name, "conv.tar");
  EXPECT_TRUE(m->sections.empty());
}

// One rejected source, with the 1-based line and the exact message it must fail with.
struct BadSource {
  const char* text;
  std::size_t line;
  const char* message;
};

TEST(SdkAssembler, ErrorsNameTheirLine) {
  const BadSource cases[] = {
      {".text\n.wrod 1\n", 2, "unknown directive .wrod"},
      {".word 1\n", 1, ".word outside a section (use .section first)"},
      {"main:\n", 1, "label main outside a section (use .section first)"},
      {".text\nadd r1, r2\n", 2, "expected a directive or a label, found 'add r1, r2'"},
      {".text\n.byte 256\n", 2, "value 256 does not fit in 8 bits"},
      {".text\n.half -32769\n", 2, "value -32769 does not fit in 16 bits"},
      {".text\n.word 0x1_0\n", 2, "expected a number, found '0x1_0'"},
      {".text\n.quad 18446744073709551616\n", 2, "number 18446744073709551616 is out of range"},
      {".text\n.word 1,,2\n", 2, "empty operand"},
      {".text\n.ascii \"abc\n", 2, "unterminated string literal"},
      {".text\n.ascii \"a\\qb\"\n", 2, "unknown escape '\\q'"},
      {".text\n.ascii \"\\x4\"\n", 2, "\\x needs two hexadecimal digits"},
      {".text\na:\na:\n", 3, "symbol a is already defined (line 2)"},
      {".set a, 1\n.text\na:\n", 3, "symbol a is already defined (line 1)"},
      {".global a\n.weak a\n", 2, "symbol a is already declared global"},
      {".text\n\n.local ghost\n.word 1\n", 3, "local symbol ghost is never defined"},
      {".section .x, \"aq\"\n", 1, "unknown section flag 'q' (expected a, w, x or t)"},
      {".section .x, \"a\", 12\n", 1, "alignment 12 is not a power of two"},
      {".section .x, \"a\", 4, @note\n", 1, "unknown section type '@note' (expected @progbits or @nobits)"},
      {".text\n.section .text, \"aw\"\n", 2, "section .text is re-entered with other flags or type"},
      {".bss\n.word 1\n", 2, ".word in @nobits section .bss"},
      {".bss\n.space 4, 1\n", 2, "non-zero fill in @nobits section .bss"},
      {".bss\n.reloc 4, x\n", 2, "relocation in @nobits section .bss"},
      {".text\n.reloc 256, x\n", 2, "relocation type 256 is out of range (0 to 255)"},
      {".text\n.reloc 4, x+0x80000000\n", 2, "addend +0x80000000 does not fit in 32 bits"},
      {".text\n.reloc 4, x*2\n", 2, "expected SYMBOL, SYMBOL+ADDEND or SYMBOL-ADDEND, found 'x*2'"},
      {".text\n.reloc 4\n", 2, ".reloc takes 2 operands"},
      {".text\n.zero 16777217\n", 2, "size 16777217 is out of range (0 to 16777216)"},
      {".text\n.zero 16777216\n.byte 1\n", 3, "section .text grows beyond 16777216 bytes"},
      {".text\n.size nowhere\n", 2, "symbol nowhere is not defined in the current section"},
      {".type f, @fn\n", 1, "unknown symbol type '@fn' (expected @function, @object or @notype)"},
      {".kernel \"\"\n", 1, "the kernel name is empty"},
      {".machine 65536\n", 1, "machine 65536 is out of range (0 to 65535)"},
  };
  for (const BadSource& c : cases) {
    auto m = assemble_kernel(c.text, "k");
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().line, c.line) << c.text;
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

// x-0x80000000 is accepted as INT32_MIN, while x+0x80000000 is refused in the case above. Spaces
// around the sign are allowed.
TEST(SdkAssembler, RelocAddendLimitsAreThoseOfElf32) {
  const KernelModule m = assemble(".text\n.reloc 4, x-0x80000000\n.reloc 4, x + 0x7fffffff\n.word 0\n");
  ASSERT_EQ(m.sections[0].relocations.size(), 2u);
  EXPECT_EQ(m.sections[0].relocations[0].addend, INT32_MIN);
  EXPECT_EQ(m.sections[0].relocations[1].addend, INT32_MAX);
}

// Deleter so that elf_end runs on every exit path, including an ASSERT that returns early.
struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

TEST(SdkObject, ObjectReadsBackWithLocalsFirst) {
  const KernelModule m = assemble(kKernel);
  std::vector<std::uint8_t> bytes = build_kernel_object(m, "demo.bric");
  // libelf needs elf_version set before elf_memory can parse a buffer.
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfCloser> e(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(e);
  GElf_Ehdr ehdr;
  ASSERT_TRUE(gelf_getehdr(e.get(), &ehdr));
  EXPECT_EQ(ehdr.e_ident[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(ehdr.e_ident[EI_DATA], ELFDATA2LSB);
  EXPECT_EQ(ehdr.e_type, ET_REL);
  EXPECT_EQ(ehdr.e_machine, 248);

  std::size_t shstrndx = 0;
  ASSERT_EQ(elf_getshdrstrndx(e.get(), &shstrndx), 0);
  std::vector<std::string> names;
  Elf_Scn* symtab = nullptr;
  GElf_Shdr symtab_header{};
  for (Elf_Scn* scn = elf_nextscn(e.get(), nullptr); scn; scn = elf_nextscn(e.get(), scn)) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    names.emplace_back(elf_strptr(e.get(), shstrndx, shdr.sh_name));
    if (shdr.sh_type == SHT_SYMTAB) {
      symtab = scn;
      symtab_header = shdr;
    }
  }
  // Index 0 is the null section, so .text is 1, .rodata 2, .bss 3, .data 4 and .rela.text 5. Only
  // sections with relocations get a .rela companion, which is why there is no .rela.rodata or
  // .rela.bss.
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".rodata", ".bss", ".data", ".rela.text", ".rela.data", ".symtab",
                                             ".strtab", ".shstrtab"}));
  ASSERT_TRUE(symtab);

  // Every local (file symbol first) before sh_info, every global and weak after.
  Elf_Data* symbols = elf_getdata(symtab, nullptr);
  // The entry count comes from the header sizes. The loop starts at 1 because entry 0 is the null
  // symbol.
  const std::size_t count = symtab_header.sh_size / symtab_header.sh_entsize;
  std::map<std::string, GElf_Sym> by_name;
  for (std::size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    gelf_getsym(symbols, static_cast<int>(i), &sym);
    const std::string name = elf_strptr(e.get(), symtab_header.sh_link, sym.st_name);
    // ELF requires every STB_LOCAL entry below sh_info and every other binding at or above it;
    // this checks each entry against that split.
    EXPECT_EQ(GELF_ST_BIND(sym.st_info) == STB_LOCAL, i < symtab_header.sh_info) << name;
    if (i == 1) {
      EXPECT_EQ(name, "demo.bric");
      EXPECT_EQ(GELF_ST_TYPE(sym.st_info), STT_FILE);
    }
    by_name[name] = sym;
  }
  // Module section 0 (.text) becomes ELF section 1, and .bss, module section 2, becomes 3.
  EXPECT_EQ(by_name["main"].st_shndx, 1);
  EXPECT_EQ(by_name["main"].st_size, 24u);
  EXPECT_EQ(GELF_ST_TYPE(by_name["main"].st_info), STT_FUNC);
  EXPECT_EQ(by_name["helper"].st_shndx, SHN_UNDEF);
  EXPECT_EQ(GELF_ST_BIND(by_name["maybe"].st_info), STB_WEAK);
  EXPECT_EQ(by_name["LIMIT"].st_shndx, SHN_ABS);
  EXPECT_EQ(by_name["buf"].st_shndx, 3);

  // The relocations name the symbols by their final index.
  Elf_Scn* rela = elf_getscn(e.get(), 5);
  GElf_Shdr rela_header;
  gelf_getshdr(rela, &rela_header);
  EXPECT_EQ(rela_header.sh_type, SHT_RELA);
  // Section 5 is .rela.text, and sh_info 1 points at the .text it patches.
  EXPECT_EQ(rela_header.sh_info, 1u);
  Elf_Data* entries = elf_getdata(rela, nullptr);
  GElf_Rela r;
  // Entry 1 is the second .text relocation, `.reloc 9, table-4`, at offset 4. Its symbol index
  // must resolve to "table" after the locals-first reordering.
  ASSERT_TRUE(gelf_getrela(entries, 1, &r));
  EXPECT_EQ(r.r_offset, 4u);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 9u);
  EXPECT_EQ(r.r_addend, -4);
  GElf_Sym target;
  gelf_getsym(symbols, static_cast<int>(GELF_R_SYM(r.r_info)), &target);
  EXPECT_STREQ(elf_strptr(e.get(), symtab_header.sh_link, target.st_name), "table");
}

TEST(SdkObject, MachineDirectiveChangesTheHeader) {
  const KernelModule m = assemble(".machine 40\n.text\n.word 1\n");
  const std::vector<std::uint8_t> bytes = build_kernel_object(m, "x.bric");
  ASSERT_GE(bytes.size(), 20u);
  // e_machine is the two little-endian bytes at offset 18 of an ELF header.
  EXPECT_EQ(bytes[18] | (bytes[19] << 8), 40);
}

TEST(SdkTbx, RoundTripsAndRefusesEveryTruncation) {
  const std::vector<std::uint8_t> object = {0x7f, 'E', 'L', 'F', 1, 2, 3};
  const std::vector<std::uint8_t> program = encode_tbx("zyr21", object, "{}\n");
  auto view = decode_tbx(program);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->target, "zyr21");
  EXPECT_EQ(std::vector<std::uint8_t>(view->object.begin(), view->object.end()), object);
  EXPECT_EQ(view->metadata, "{}\n");

  // Every proper prefix, down to the empty span, must be refused, so the decoder checks length
  // before each field it reads.
  for (std::size_t size = 0; size < program.size(); ++size) {
    EXPECT_FALSE(decode_tbx(std::span(program).first(size))) << size;
  }
  // One extra byte is refused as well: the decoder wants the program to end exactly where its last
  // field does.
  std::vector<std::uint8_t> longer = program;
  longer.push_back(0);
  EXPECT_EQ(decode_tbx(longer).error(), "trailing bytes after the kernel program");
  std::vector<std::uint8_t> magic = program;
  magic[0] = 'X';
  EXPECT_EQ(decode_tbx(magic).error(), "not a kernel program (bad magic)");
  std::vector<std::uint8_t> version = program;
  version[4] = 2;
  EXPECT_EQ(decode_tbx(version).error(), "unsupported kernel program version 2");
  // A forged object length far beyond the file is refused, not allocated.
  std::vector<std::uint8_t> forged = program;
  forged[12 + 5 + 7] = 0x7f;
  EXPECT_EQ(decode_tbx(forged).error(), "truncated kernel program");
}

}  // namespace
