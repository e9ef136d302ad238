// ObjectBuilder: writes relocatable ELF objects in memory.
//
// Tests, fuzz seeds, benchmarks, examples and the stand-in SDK use it to
// produce kernel objects without a toolchain. It writes little-endian ELF32
// objects for the Tessaron tile processor (machine 248) by default, and can
// switch class (ELF64), byte order (big-endian), object type and machine to
// exercise the readers' gates.
//
//   ObjectBuilder b;
//   auto text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, bytes, 4);
//   auto main = b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
//   b.add_relocations(text, Encoding::Rela, {{/*offset*/ 0, /*type*/ 4, main, /*addend*/ 8}});
//   std::vector<std::uint8_t> bytes = b.build();
//
// How the object is laid out: the ELF header, then every section's contents
// in section-header order (each aligned in the file to its sh_addralign),
// then the section-header table. Section 0 is the null header; the sections
// added by the caller get indices 1, 2, ... in the order they are added.
// build() appends, after them, ".symtab" and ".strtab" (unless the symbol
// table is switched off), ".symtab_shndx" when a symbol needs an extended
// section index, and ".shstrtab" last. Objects with 0xff00 or more sections
// use the extended-numbering escapes of the ELF header (e_shnum 0 and
// e_shstrndx SHN_XINDEX, the real values in section 0).
//
// Symbols keep the order in which they are added (index 0 is the null
// symbol; add_symbol returns the index of the new one). The symbol table's
// sh_info is one past the last local symbol, so add locals first for an
// object a conventional tool would also accept.
//
// The builder checks nothing about meaning: a relocation may name any symbol
// index, a link field any section, a header any size. That is the point: it
// also makes the malformed objects that the readers must refuse.
#pragma once

#include <elf.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Compact relocation sections and the zstd compression type are newer than
// this C library's <elf.h>.
#ifndef SHT_CREL
#define SHT_CREL 0x40000014
#endif
#ifndef ELFCOMPRESS_ZSTD
#define ELFCOMPRESS_ZSTD 2
#endif

namespace zyr::elfwriter {

inline constexpr std::uint16_t kTessaronMachine = 248;

// A link field value that build() replaces with the symbol table's index.
inline constexpr std::uint32_t kSymbolTable = 0xFFFFFFFFu;

enum class Encoding { Rel, Rela, Crel };
enum class Compression { Zlib, Zstd };

// Header fields of one section. `content` is what the file holds; `size`,
// when set, is written as sh_size instead of the content's length (always
// set it for SHT_NOBITS, whose content stays empty).
struct Section {
  std::string name;
  std::uint32_t type = SHT_PROGBITS;
  std::uint64_t flags = 0;
  std::vector<std::uint8_t> content;
  std::uint64_t align = 1;
  std::optional<std::uint64_t> size;
  std::uint32_t link = 0;  // kSymbolTable is resolved at build()
  std::uint32_t info = 0;
  std::uint64_t entsize = 0;
  std::uint64_t address = 0;
  // Raw sh_name; when set the name is not written to .shstrtab.
  std::optional<std::uint32_t> name_offset;
};

// One symbol-table entry. `section` is the section header index, or one of
// SHN_UNDEF, SHN_ABS, SHN_COMMON or any other reserved value, written as is.
// Indices of 0xff00 and above that are real sections need `extended`; values
// above 0xffff are always written through SHT_SYMTAB_SHNDX.
struct Symbol {
  std::string name;
  std::uint32_t section = SHN_UNDEF;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t binding = STB_GLOBAL;
  std::uint8_t type = STT_NOTYPE;
  std::uint8_t other = 0;
  // st_shndx = SHN_XINDEX, the real index in the extended index table.
  bool extended = false;
  // Raw st_name; when set the name is not written to .strtab.
  std::optional<std::uint32_t> name_offset;
};

// One relocation entry. For REL the addend is not written (the bytes in
// place are the section content). In ELF32 the type is written as the low 8
// bits of r_info and the symbol as the upper 24 bits (CREL keeps full values).
struct Relocation {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;
  std::int64_t addend = 0;
};

// Where build() put things, for tests that corrupt a specific field.
struct Layout {
  std::uint64_t section_header_offset = 0;
  std::uint32_t symbol_table = 0;  // section indices; 0 when absent
  std::uint32_t string_table = 0;
  std::uint32_t section_name_table = 0;
  std::vector<std::uint64_t> section_offsets;  // file offset of each section's content, by index
};

class ObjectBuilder {
 public:
  ObjectBuilder() = default;

  // Identification and header switches.
  ObjectBuilder& set_class(std::uint8_t elf_class);   // ELFCLASS32 (default) or ELFCLASS64
  ObjectBuilder& set_data(std::uint8_t encoding);     // ELFDATA2LSB (default) or ELFDATA2MSB
  ObjectBuilder& set_machine(std::uint16_t machine);  // default kTessaronMachine
  ObjectBuilder& set_type(std::uint16_t type);        // default ET_REL
  // Without a symbol table build() writes no .symtab/.strtab (symbols added
  // are dropped); relocation sections then link to section 0.
  ObjectBuilder& set_symbol_table(bool present);

  // Adds a section with the given header fields; returns its index.
  std::uint32_t add_section(Section section);
  std::uint32_t add_section(std::string name, std::uint32_t type, std::uint64_t flags,
                            std::vector<std::uint8_t> content, std::uint64_t align = 1);
  // SHT_NOBITS of `size` bytes (default flags: a writable, allocated .bss).
  std::uint32_t add_nobits(std::string name, std::uint64_t size, std::uint64_t align = 1,
                           std::uint64_t flags = SHF_ALLOC | SHF_WRITE);
  // A section stored compressed: SHF_COMPRESSED, a compression header
  // (ch_size = content length unless `claimed_size` says otherwise,
  // ch_addralign = align) and the zlib or zstd stream. sh_size is the stored
  // (compressed) size.
  std::uint32_t add_compressed_section(std::string name, std::uint32_t type, std::uint64_t flags,
                                       std::span<const std::uint8_t> content, std::uint64_t align, Compression codec,
                                       std::optional<std::uint64_t> claimed_size = {});
  // A relocation section (".rel", ".rela" or ".crel" + the target's name)
  // applying to `target`, linked to the symbol table; returns its index.
  std::uint32_t add_relocations(std::uint32_t target, Encoding encoding, std::vector<Relocation> relocations);

  // Adds a symbol; returns its index in the symbol table.
  std::uint32_t add_symbol(Symbol symbol);
  std::uint32_t add_symbol(std::string name, std::uint32_t section, std::uint64_t value, std::uint8_t binding,
                           std::uint8_t type, std::uint64_t size = 0);

  // Header fields of an added section, to adjust after the fact (the
  // contents of relocation and compressed sections are generated by build()).
  Section& section(std::uint32_t index) { return sections_.at(index - 1); }
  std::uint32_t section_count() const { return static_cast<std::uint32_t>(sections_.size()) + 1; }

  // The object's bytes. The builder can be changed and built again.
  std::vector<std::uint8_t> build();
  // Where the last build() put things.
  const Layout& layout() const { return layout_; }

 private:
  std::uint8_t class_ = ELFCLASS32;
  std::uint8_t data_ = ELFDATA2LSB;
  std::uint16_t machine_ = kTessaronMachine;
  std::uint16_t type_ = ET_REL;
  bool symbol_table_ = true;
  // Contents that build() generates for the class and byte order chosen.
  struct Generator {
    enum class Kind { None, Relocations, Compressed } kind = Kind::None;
    Encoding encoding = Encoding::Rel;
    std::vector<Relocation> relocations;
    Compression codec = Compression::Zlib;
    std::vector<std::uint8_t> payload;
    std::uint64_t claimed_size = 0;
    std::uint64_t claimed_align = 0;
  };

  std::vector<Section> sections_;
  std::vector<Generator> generators_;  // one per section
  std::vector<Symbol> symbols_;
  Layout layout_;
};

// Encoders used by the builder, exposed for tests of the decoders.
std::vector<std::uint8_t> encode_crel(std::span<const Relocation> relocations, bool elf64, bool with_addends = true);
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> content, Compression codec);

}  // namespace zyr::elfwriter
