// ObjectFile: the ELF reader shared by the object summary and the linker.
//
// It borrows the caller's buffer (which must outlive it) and reads it with
// libelf (elf_memory, gelf) for the headers while parsing; symbols are
// decoded from the buffer. What libelf does not do
// reliably is done here: the section-header table bounds (libelf silently
// reports zero sections when the table lies past the end), string reads
// (bounded, NUL-terminated, valid UTF-8), compact relocation sections
// (SHT_CREL, decoded by crel.cpp) and compressed section contents (compression
// header and zlib/zstd stream, decoded by section_data.cpp; libelf refuses
// the header of allocated sections and its elf_compress writes into the
// caller's buffer).
//
// parse() validates everything that the summary needs up front (the header,
// the section-header table, the section-name table, the symbol table with
// its string table and extended-index table), so that the summary itself
// cannot fail afterwards. Relocation sections and section contents are read
// on demand: the linker only looks at the sections it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <elf.h>

#include "elf/elf_error.hpp"
#include "support/files.hpp"

namespace zyr::elf {

// How much of an object file is read when it is not a regular file (a pipe,
// a device): a kernel object is linked into one tile's 624 KiB of memory, and
// 64 MiB leaves a hundred times that for symbols, relocations and debug
// sections. Regular files are mapped and need no bound.
inline ReadLimit object_file_limit() { return ReadLimit{64u << 20, "an object file", {}}; }

// Values that this C library's <elf.h> does not define yet.
inline constexpr std::uint32_t kShtCrel = 0x40000014;
inline constexpr std::uint32_t kCompressZstd = 2;

struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t addralign = 0;
};

struct SymbolEntry {
  std::uint32_t name = 0;
  std::uint64_t value = 0;
  std::uint8_t type = 0;     // STT_*
  std::uint8_t binding = 0;  // STB_*
  std::uint16_t shndx = 0;   // raw st_shndx
  // The section the symbol lies in: st_shndx when it names an ordinary
  // section, the extended index for SHN_XINDEX when it can be resolved;
  // none for SHN_UNDEF, SHN_ABS, SHN_COMMON and other reserved values.
  std::optional<std::uint32_t> section;
};

// One relocation entry in ELF terms. The type is the type field of r_info
// (the low 8 bits for ELF32, also for CREL entries); the addend is r_addend
// for RELA and CREL-with-addends entries, 0 for REL.
struct RelocationEntry {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;
  std::int64_t addend = 0;
};

// Contents of a section: borrowed from the object, or owned when they were
// decompressed. A decompressed section longer than the caller's limit is
// verified and measured but not held: size() is its length, bytes() empty.
class SectionData {
 public:
  SectionData() = default;
  explicit SectionData(std::span<const std::uint8_t> borrowed) : bytes_(borrowed), size_(borrowed.size()) {}
  SectionData(std::vector<std::uint8_t> owned, std::uint64_t size)
      : owned_(std::move(owned)), bytes_(owned_), size_(size) {}
  // Moving a vector keeps its buffer, so the span stays valid.
  SectionData(SectionData&&) noexcept = default;
  SectionData& operator=(SectionData&&) noexcept = default;

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  std::uint64_t size() const noexcept { return size_; }
  bool held() const noexcept { return bytes_.size() == size_; }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t size_ = 0;
};

// The most a reader holds of one decompressed section unless told otherwise
// (relocation sections): far beyond any tile kernel's needs.
inline constexpr std::size_t kDecompressedLimit = 64u << 20;

struct Decompressed {
  std::vector<std::uint8_t> bytes;  // empty when `size` exceeded the limit
  std::uint64_t size = 0;
};

class ObjectFile {
 public:
  static ElfResult<ObjectFile> parse(std::span<const std::uint8_t> bytes);

  ObjectFile(ObjectFile&&) noexcept;
  ObjectFile& operator=(ObjectFile&&) noexcept;
  ~ObjectFile();

  bool elf64() const noexcept { return elf64_; }
  bool big_endian() const noexcept { return big_endian_; }

  // Section headers, index 0 being the null header.
  std::size_t section_count() const noexcept { return sections_.size(); }
  // The header at `index`, or Object when there is none.
  ElfResult<const SectionHeader*> section(std::size_t index) const;
  // The section's name; none when it cannot be read.
  std::optional<std::string_view> section_name(std::size_t index) const;
  // The section's contents, decompressed when stored compressed (holding at
  // most `limit` decompressed bytes); empty for SHT_NOBITS. Object when they
  // lie outside the object or cannot be decompressed.
  ElfResult<SectionData> section_data(std::size_t index, std::size_t limit = kDecompressedLimit) const;

  // Symbol-table entries, index 0 being the null symbol; 0 when the object
  // has no symbol table.
  std::size_t symbol_count() const noexcept { return symbol_count_; }
  // The entry at `index`, or Object when there is none.
  ElfResult<SymbolEntry> symbol(std::size_t index) const;
  // The entry at `index`, which must be below symbol_count().
  SymbolEntry symbol_at(std::size_t index) const noexcept;
  // The symbol's name; none when it cannot be read.
  std::optional<std::string_view> symbol_name(const SymbolEntry& symbol) const;
  // The symbol's name, or Object when it cannot be read.
  ElfResult<std::string_view> require_symbol_name(const SymbolEntry& symbol) const;

  // Relocation sections (SHT_REL, SHT_RELA, SHT_CREL) whose info field names
  // section `index` and whose link field names the symbol table, in header
  // order.
  std::span<const std::uint32_t> relocation_sections(std::size_t index) const noexcept;
  // Appends the entries of relocation section `index` to `out`.
  ElfResult<void> read_relocations(std::size_t index, std::vector<RelocationEntry>& out) const;
  // Replaces `out` with every entry that applies to section `index`.
  ElfResult<void> relocations_for(std::size_t index, std::vector<RelocationEntry>& out) const;

 private:
  ObjectFile() = default;
  ElfResult<void> load();
  ElfResult<std::span<const std::uint8_t>> raw_contents(std::size_t index) const;

  std::span<const std::uint8_t> bytes_;
  bool elf64_ = false;
  bool big_endian_ = false;
  std::vector<SectionHeader> sections_;
  std::span<const std::uint8_t> section_names_;
  std::span<const std::uint8_t> symbol_table_;  // raw entries, symbol_count_ of them
  std::size_t symbol_count_ = 0;
  std::span<const std::uint8_t> symbol_names_;
  std::span<const std::uint8_t> extended_indices_;  // raw SHT_SYMTAB_SHNDX words
  // Relocation sections by target: those of section i are
  // relocation_list_[relocation_start_[i] .. relocation_start_[i + 1]).
  std::vector<std::uint32_t> relocation_start_;
  std::vector<std::uint32_t> relocation_list_;
};

// Decodes a SHT_CREL section's contents, appending to `out`; `elf64`
// selects the width of offsets and addends.
ElfResult<void> decode_crel(std::span<const std::uint8_t> data, bool elf64, std::vector<RelocationEntry>& out);

// Decompresses the contents of a SHF_COMPRESSED section (compression header
// included) of an object of the given class and byte order, holding the
// output only when it is at most `limit` bytes.
ElfResult<Decompressed> decompress_section(std::span<const std::uint8_t> stored, bool elf64, bool big_endian,
                                           std::size_t limit);

}  // namespace zyr::elf
