// ObjectFile: parsing an object held in memory and the lookups on it.
//
// libelf judges the ELF header, the section count, the section-name index
// and the symbol table, so that its verdict on them stands. Before trusting
// libelf's section count we check the section-header table against the
// buffer ourselves: libelf reports zero sections, without an error, when the
// table lies past the end. Everything else is decoded by our own code from
// the borrowed buffer in either class and byte order: section headers,
// symbols, strings (bounded, NUL-terminated, valid UTF-8) and relocation
// entries of all three encodings, so that a compressed relocation section
// and every class and byte order take one path. The libelf handle lives
// only as long as parse(), so an object holds no libelf bookkeeping while a
// link keeps thousands of them.
#include "elf/object_file.hpp"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "elf/raw_read.hpp"
#include "support/checked.hpp"
#include "support/utf8.hpp"

namespace zyr::elf {

namespace {

ElfError reader_error(std::string text) { return ElfError::object(std::move(text)); }

ElfError libelf_error() {
  const char* text = elf_errmsg(-1);
  return ElfError::object(text != nullptr ? text : "unknown ELF reader error");
}

bool libelf_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// A NUL-terminated, valid UTF-8 string at `offset` of a string table.
std::optional<std::string_view> read_string(std::span<const std::uint8_t> table, std::uint64_t offset) {
  if (offset >= table.size()) return std::nullopt;
  const auto* start = table.data() + offset;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, table.size() - offset));
  if (end == nullptr) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
  if (check_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

ObjectFile::ObjectFile(ObjectFile&&) noexcept = default;
ObjectFile& ObjectFile::operator=(ObjectFile&&) noexcept = default;
ObjectFile::~ObjectFile() = default;

ElfResult<ObjectFile> ObjectFile::parse(std::span<const std::uint8_t> bytes) {
  ObjectFile file;
  file.bytes_ = bytes;
  if (auto loaded = file.load(); !loaded) return std::unexpected(loaded.error());
  return file;
}

ElfResult<void> ObjectFile::load() {
  if (!libelf_ready()) return std::unexpected(libelf_error());
  if (bytes_.empty()) return std::unexpected(reader_error("empty object"));
  // libelf takes a mutable pointer but only reads an in-memory image; it
  // writes only through elf_update and elf_compress, which we never call.
  Elf* e = elf_memory(const_cast<char*>(reinterpret_cast<const char*>(bytes_.data())), bytes_.size());
  if (e == nullptr) return std::unexpected(libelf_error());
  const std::unique_ptr<Elf, int (*)(Elf*)> handle(e, elf_end);
  if (elf_kind(e) != ELF_K_ELF) return std::unexpected(reader_error("not an ELF object"));
  GElf_Ehdr header;
  if (gelf_getehdr(e, &header) == nullptr) return std::unexpected(libelf_error());
  elf64_ = header.e_ident[EI_CLASS] == ELFCLASS64;
  big_endian_ = header.e_ident[EI_DATA] == ELFDATA2MSB;

  // The section-header table, checked against the buffer before libelf's
  // count is believed.
  const std::uint64_t entry_size = elf64_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  const std::uint64_t size = bytes_.size();
  std::uint64_t count = 0;
  if (header.e_shoff != 0) {
    if (header.e_shentsize != entry_size) {
      return std::unexpected(
          reader_error(fmt::format("section header entry size {} is not {}", header.e_shentsize, entry_size)));
    }
    if (header.e_shoff > size || size - header.e_shoff < entry_size) {
      return std::unexpected(reader_error("section header table lies outside the object"));
    }
    count = header.e_shnum;
    if (count == 0) {
      // Extended numbering: the count is section 0's sh_size.
      const std::uint64_t field = header.e_shoff + (elf64_ ? 32 : 20);
      count = load_uint(bytes_.data() + field, elf64_ ? 8 : 4, big_endian_);
    }
    if (count > (size - header.e_shoff) / entry_size) {
      return std::unexpected(reader_error("section header table lies outside the object"));
    }
  } else if (header.e_shnum != 0) {
    return std::unexpected(reader_error("section header table lies outside the object"));
  }
  std::size_t libelf_count = 0;
  if (elf_getshdrnum(e, &libelf_count) != 0) return std::unexpected(libelf_error());
  if (libelf_count != count) return std::unexpected(reader_error("section header table is inconsistent"));

  // The headers themselves are decoded from the table just checked; libelf
  // has agreed on their number.
  sections_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes_.data() + header.e_shoff + i * entry_size;
    SectionHeader& sh = sections_[i];
    sh.name = load_u32(p, big_endian_);
    sh.type = load_u32(p + 4, big_endian_);
    if (elf64_) {  // Elf64_Shdr
      sh.flags = load_u64(p + 8, big_endian_);
      sh.offset = load_u64(p + 24, big_endian_);
      sh.size = load_u64(p + 32, big_endian_);
      sh.link = load_u32(p + 40, big_endian_);
      sh.info = load_u32(p + 44, big_endian_);
      sh.addralign = load_u64(p + 48, big_endian_);
    } else {  // Elf32_Shdr
      sh.flags = load_u32(p + 8, big_endian_);
      sh.offset = load_u32(p + 16, big_endian_);
      sh.size = load_u32(p + 20, big_endian_);
      sh.link = load_u32(p + 24, big_endian_);
      sh.info = load_u32(p + 28, big_endian_);
      sh.addralign = load_u32(p + 32, big_endian_);
    }
  }

  if (count > 0) {
    std::size_t names_index = 0;
    if (elf_getshdrstrndx(e, &names_index) != 0) return std::unexpected(libelf_error());
    if (names_index >= count) {
      return std::unexpected(reader_error(fmt::format("section name table index {} is out of range", names_index)));
    }
    if (names_index != SHN_UNDEF) {
      auto names = raw_contents(names_index);
      if (!names) return std::unexpected(names.error());
      section_names_ = *names;
    }
  }

  // The symbol table (the first one), its names and extended indices.
  std::size_t symtab = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (sections_[i].type == SHT_SYMTAB) {
      symtab = i;
      break;
    }
  }
  if (symtab != 0) {
    const SectionHeader& sh = sections_[symtab];
    if (sh.flags & SHF_COMPRESSED) return std::unexpected(reader_error("the symbol table is compressed"));
    auto raw = raw_contents(symtab);
    if (!raw) return std::unexpected(raw.error());
    const std::uint64_t sym_size = elf64_ ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
    if (sh.size % sym_size != 0) {
      return std::unexpected(
          reader_error(fmt::format("symbol table size {} is not a multiple of {}", sh.size, sym_size)));
    }
    if (sh.size > 0) {
      const Elf_Data* loaded = elf_getdata(elf_getscn(e, symtab), nullptr);
      if (loaded == nullptr) return std::unexpected(libelf_error());
      // libelf's data of a table read in place is the raw bytes' length.
      symbol_count_ = std::min<std::size_t>(loaded->d_size, raw->size()) / sym_size;
      // The bound libelf's int symbol index set, kept as the table limit.
      if (symbol_count_ > static_cast<std::size_t>(INT32_MAX)) {
        return std::unexpected(reader_error("symbol table is too large"));
      }
      symbol_table_ = raw->first(static_cast<std::size_t>(symbol_count_ * sym_size));
    }
    if (sh.link >= count) {
      return std::unexpected(reader_error(fmt::format("symbol string table index {} is out of range", sh.link)));
    }
    if (sh.link != SHN_UNDEF) {
      auto names = raw_contents(sh.link);
      if (!names) return std::unexpected(names.error());
      symbol_names_ = *names;
    }
    for (std::size_t i = 1; i < count; ++i) {
      if (sections_[i].type == SHT_SYMTAB_SHNDX && sections_[i].link == symtab) {
        auto words = raw_contents(i);
        if (!words) return std::unexpected(words.error());
        extended_indices_ = *words;
        break;
      }
    }
  }

  // Relocation sections grouped by the section they apply to.
  relocation_start_.assign(count + 1, 0);
  auto applies = [&](const SectionHeader& sh) {
    return (sh.type == SHT_REL || sh.type == SHT_RELA || sh.type == kShtCrel) && symtab != 0 && sh.link == symtab &&
           sh.info < count;
  };
  for (std::size_t i = 1; i < count; ++i) {
    if (applies(sections_[i])) ++relocation_start_[sections_[i].info + 1];
  }
  for (std::size_t i = 0; i < count; ++i) relocation_start_[i + 1] += relocation_start_[i];
  relocation_list_.resize(relocation_start_[count]);
  std::vector<std::uint32_t> fill(relocation_start_.begin(), relocation_start_.end() - 1);
  for (std::size_t i = 1; i < count; ++i) {
    if (applies(sections_[i])) relocation_list_[fill[sections_[i].info]++] = static_cast<std::uint32_t>(i);
  }
  return {};
}

ElfResult<const SectionHeader*> ObjectFile::section(std::size_t index) const {
  if (index >= sections_.size()) {
    return std::unexpected(reader_error(fmt::format("section index {} is out of range", index)));
  }
  return &sections_[index];
}

std::optional<std::string_view> ObjectFile::section_name(std::size_t index) const {
  if (index >= sections_.size()) return std::nullopt;
  return read_string(section_names_, sections_[index].name);
}

ElfResult<std::span<const std::uint8_t>> ObjectFile::raw_contents(std::size_t index) const {
  const SectionHeader& sh = sections_[index];
  if (sh.type == SHT_NOBITS) return std::span<const std::uint8_t>{};
  if (sh.offset > bytes_.size() || bytes_.size() - sh.offset < sh.size) {
    return std::unexpected(reader_error(fmt::format("section {} lies outside the object", index)));
  }
  return bytes_.subspan(static_cast<std::size_t>(sh.offset), static_cast<std::size_t>(sh.size));
}

ElfResult<SectionData> ObjectFile::section_data(std::size_t index, std::size_t limit) const {
  auto sh = section(index);
  if (!sh) return std::unexpected(sh.error());
  auto raw = raw_contents(index);
  if (!raw) return std::unexpected(raw.error());
  if (((*sh)->flags & SHF_COMPRESSED) == 0 || (*sh)->type == SHT_NOBITS) return SectionData(*raw);
  auto decompressed = decompress_section(*raw, elf64_, big_endian_, limit);
  if (!decompressed) {
    return std::unexpected(reader_error(fmt::format("section {}: {}", index, decompressed.error().detail())));
  }
  return SectionData(std::move(decompressed->bytes), decompressed->size);
}

ElfResult<SymbolEntry> ObjectFile::symbol(std::size_t index) const {
  if (index >= symbol_count_) {
    return std::unexpected(reader_error(fmt::format("symbol index {} is out of range", index)));
  }
  return symbol_at(index);
}

SymbolEntry ObjectFile::symbol_at(std::size_t index) const noexcept {
  // Elf32_Sym: name, value, size (4 bytes each), info, other, shndx.
  // Elf64_Sym: name, info, other, shndx, value, size (8 bytes each).
  SymbolEntry entry;
  std::uint8_t info = 0;
  if (elf64_) {
    const std::uint8_t* p = symbol_table_.data() + index * sizeof(Elf64_Sym);
    entry.name = load_u32(p, big_endian_);
    info = p[4];
    entry.shndx = load_u16(p + 6, big_endian_);
    entry.value = load_u64(p + 8, big_endian_);
  } else {
    const std::uint8_t* p = symbol_table_.data() + index * sizeof(Elf32_Sym);
    entry.name = load_u32(p, big_endian_);
    entry.value = load_u32(p + 4, big_endian_);
    info = p[12];
    entry.shndx = load_u16(p + 14, big_endian_);
  }
  entry.type = static_cast<std::uint8_t>(GELF_ST_TYPE(info));
  entry.binding = static_cast<std::uint8_t>(GELF_ST_BIND(info));
  if (entry.shndx == SHN_XINDEX) {
    if (extended_indices_.size() / 4 > index) {
      const std::uint32_t real = load_u32(extended_indices_.data() + 4 * index, big_endian_);
      if (real != SHN_UNDEF) entry.section = real;
    }
  } else if (entry.shndx != SHN_UNDEF && entry.shndx < SHN_LORESERVE) {
    entry.section = entry.shndx;
  }
  return entry;
}

std::optional<std::string_view> ObjectFile::symbol_name(const SymbolEntry& symbol) const {
  return read_string(symbol_names_, symbol.name);
}

ElfResult<std::string_view> ObjectFile::require_symbol_name(const SymbolEntry& symbol) const {
  auto name = symbol_name(symbol);
  if (!name) {
    return std::unexpected(reader_error(fmt::format("symbol name at offset {} cannot be read", symbol.name)));
  }
  return *name;
}

std::span<const std::uint32_t> ObjectFile::relocation_sections(std::size_t index) const noexcept {
  if (index + 1 >= relocation_start_.size()) return {};
  return std::span<const std::uint32_t>(relocation_list_)
      .subspan(relocation_start_[index], relocation_start_[index + 1] - relocation_start_[index]);
}

ElfResult<void> ObjectFile::read_relocations(std::size_t index, std::vector<RelocationEntry>& out) const {
  auto sh = section(index);
  if (!sh) return std::unexpected(sh.error());
  auto data = section_data(index);
  if (!data) return std::unexpected(data.error());
  if (!data->held()) {
    return std::unexpected(reader_error(fmt::format("relocation section {} is too large to decompress", index)));
  }
  const auto bytes = data->bytes();
  if ((*sh)->type == kShtCrel) {
    if (auto decoded = decode_crel(bytes, elf64_, out); !decoded) {
      return std::unexpected(reader_error(fmt::format("relocation section {}: {}", index, decoded.error().detail())));
    }
    return {};
  }
  const bool rela = (*sh)->type == SHT_RELA;
  const int word = elf64_ ? 8 : 4;
  const std::size_t entry = static_cast<std::size_t>(word) * (rela ? 3 : 2);
  if (bytes.size() % entry != 0) {
    return std::unexpected(
        reader_error(fmt::format("relocation section {} size {} is not a multiple of {}", index, bytes.size(), entry)));
  }
  out.reserve(out.size() + bytes.size() / entry);
  for (std::size_t at = 0; at < bytes.size(); at += entry) {
    const std::uint8_t* p = bytes.data() + at;
    RelocationEntry r;
    r.offset = load_uint(p, word, big_endian_);
    const std::uint64_t info = load_uint(p + word, word, big_endian_);
    if (elf64_) {
      r.symbol = static_cast<std::uint32_t>(info >> 32);
      r.type = static_cast<std::uint32_t>(info);
    } else {
      r.symbol = static_cast<std::uint32_t>(info >> 8);
      r.type = static_cast<std::uint32_t>(info & 0xff);
    }
    if (rela) {
      const std::uint64_t addend = load_uint(p + 2 * word, word, big_endian_);
      r.addend = elf64_ ? static_cast<std::int64_t>(addend)
                        : static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(addend)));
    }
    out.push_back(r);
  }
  return {};
}

ElfResult<void> ObjectFile::relocations_for(std::size_t index, std::vector<RelocationEntry>& out) const {
  out.clear();
  for (const std::uint32_t rs : relocation_sections(index)) {
    if (auto read = read_relocations(rs, out); !read) return read;
  }
  return {};
}

}  // namespace zyr::elf
