// ObjectBuilder: serialises sections, symbols and relocations into an ELF
// relocatable object of either class and byte order.
//
// Everything that depends on class or byte order (relocation entries,
// compression headers, the symbol table) is kept as a description until
// build(), which generates the contents, lays the file out (header,
// contents, section-header table) and writes every field through one small
// emitter that knows the word size and byte order.
#include "elfwriter/elf_writer.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace zyr::elfwriter {

namespace {

// Appends fields in the object's byte order; `word` is the class's address
// and offset width (4 or 8 bytes).
class Emitter {
 public:
  // Holds a reference to out, so out must outlive it. It only appends, which lets build() mix its
  // writes with direct resizes and inserts on the same vector.
  Emitter(std::vector<std::uint8_t>& out, bool big_endian, bool elf64) : out_(out), big_(big_endian), elf64_(elf64) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  // word writes 4 bytes for ELF32 and 8 for ELF64; for ELF32 only the low 32 bits of v are
  // written.
  void word(std::uint64_t v) { put(v, elf64_ ? 8 : 4); }

 private:
  void put(std::uint64_t v, int n) {
    std::uint8_t field[8];
    // Byte i takes the bits that belong at position i: 0x1234 with n=2 gives 34 12 little-endian
    // and 12 34 big-endian.
    for (int i = 0; i < n; ++i) field[i] = static_cast<std::uint8_t>(v >> (big_ ? 8 * (n - 1 - i) : 8 * i));
    out_.insert(out_.end(), field, field + n);
  }
  std::vector<std::uint8_t>& out_;
  bool big_;
  bool elf64_;
};

// Seven bits per byte, lowest first, with the top bit set while more bytes follow: 300 becomes AC
// 02, and 0 still writes a single 00.
void uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(byte);
  } while (v != 0);
}

// Stops once the remaining value is all sign bits and bit 6 of the last byte agrees with that
// sign, so sign extension restores v. For example, -2 is 7E, while 64 needs C0 00 because 40 alone
// would read as negative.
void sleb(std::vector<std::uint8_t>& out, std::int64_t v) {
  bool more = true;
  while (more) {
    std::uint8_t byte = v & 0x7f;
    v >>= 7;  // arithmetic shift
    more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
    if (more) byte |= 0x80;
    out.push_back(byte);
  }
}

// Returns the offset of the string's first byte and appends its NUL. Equal strings are added again
// at a new offset, and an empty string costs one NUL byte.
std::uint32_t add_string(std::vector<std::uint8_t>& table, const std::string& s) {
  const auto offset = static_cast<std::uint32_t>(table.size());
  table.insert(table.end(), s.begin(), s.end());
  table.push_back(0);
  return offset;
}

// File alignment of a section's contents: its own alignment up to 16 (the
// tables need their natural alignment; larger values would only pad files).
std::uint64_t file_alignment(std::uint64_t align) {
  // Zero, one and values that are not powers of two all mean no padding: 3 gives 1, 8 gives 8, 64
  // gives 16.
  if (align <= 1 || !std::has_single_bit(align)) return 1;
  return std::min<std::uint64_t>(align, 16);
}

}  // namespace

// Writes a ULEB header holding count*8, plus 4 when addends are present, plus the offset shift.
// Each relocation then gets a first byte packing the shifted offset delta with flag bits, followed
// by signed deltas of only the fields that changed since the previous relocation.
std::vector<std::uint8_t> encode_crel(std::span<const Relocation> relocations, bool elf64, bool with_addends) {
  const std::uint64_t width_mask = elf64 ? ~std::uint64_t{0} : 0xffffffffu;
  // Seeding with 8 caps the shift at 3, and any offset with a lower set bit lowers it: offsets
  // 0x10 and 0x18 give 3, a single offset 4 gives 2, an offset of 1 gives 0.
  std::uint64_t offset_bits = 8;
  for (const auto& r : relocations) offset_bits |= r.offset;
  const int shift = std::countr_zero(offset_bits);
  const int flag_bits = with_addends ? 3 : 2;

  std::vector<std::uint8_t> out;
  // Two relocations with addends and shift 3 give a header of 2*8 + 4 + 3 = 23.
  uleb(out, relocations.size() * 8 + (with_addends ? 4 : 0) + static_cast<std::uint64_t>(shift));
  std::uint64_t offset = 0, addend = 0;
  std::uint32_t symbol = 0, type = 0;
  for (const auto& r : relocations) {
    // The delta is taken modulo the class width and divided by 2^shift, which is exact because
    // every offset is a multiple of it.
    const std::uint64_t delta = ((r.offset - offset) & width_mask) >> shift;
    offset = r.offset;
    const std::uint64_t new_addend = static_cast<std::uint64_t>(r.addend) & width_mask;
    // All state starts at zero, so the first relocation sets the symbol flag unless its symbol is
    // 0, and likewise for the type.
    std::uint64_t flags = (symbol != r.symbol ? 1 : 0) | (type != r.type ? 2 : 0);
    if (with_addends && addend != new_addend) flags |= 4;
    const std::uint64_t first = (delta << flag_bits) | flags;
    // Without addends a delta below 32 fits beside the flags in one byte; with addends the limit
    // is 16. A larger delta puts its low bits there with the continuation bit and the rest as
    // ULEB: delta 20 with addends writes (20<<3|flags)&0x7f|0x80, then 01.
    if (delta < (std::uint64_t{1} << (7 - flag_bits))) {
      out.push_back(static_cast<std::uint8_t>(first));
    } else {
      out.push_back(static_cast<std::uint8_t>((first & 0x7f) | 0x80));
      uleb(out, delta >> (7 - flag_bits));
    }
    if (flags & 1) {
      // Symbol and type deltas are differences of the 32-bit values written as signed numbers, so
      // a step from 5 back to 3 writes -2.
      sleb(out, static_cast<std::int32_t>(r.symbol - symbol));
      symbol = r.symbol;
    }
    if (flags & 2) {
      sleb(out, static_cast<std::int32_t>(r.type - type));
      type = r.type;
    }
    if (flags & 4) {
      const std::uint64_t d = (new_addend - addend) & width_mask;
      // For ELF32 the addend delta is sign-extended from 32 bits, so a drop of one writes -1
      // rather than 0xffffffff.
      sleb(out, elf64 ? static_cast<std::int64_t>(d) : static_cast<std::int32_t>(static_cast<std::uint32_t>(d)));
      addend = new_addend;
    }
  }
  return out;
}

// zlib runs at its best level and zstd at level 3. Both write into a buffer of the library's
// worst-case bound, which is then cut to the real size, and a failure throws std::runtime_error.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> content, Compression codec) {
  std::vector<std::uint8_t> out;
  if (codec == Compression::Zlib) {
    uLongf size = compressBound(content.size());
    out.resize(size);
    if (compress2(out.data(), &size, content.data(), content.size(), Z_BEST_COMPRESSION) != Z_OK) {
      throw std::runtime_error("zlib compression failed");
    }
    out.resize(size);
  } else {
    out.resize(ZSTD_compressBound(content.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
  }
  return out;
}

ObjectBuilder& ObjectBuilder::set_class(std::uint8_t elf_class) {
  class_ = elf_class;
  return *this;
}
ObjectBuilder& ObjectBuilder::set_data(std::uint8_t encoding) {
  data_ = encoding;
  return *this;
}
ObjectBuilder& ObjectBuilder::set_machine(std::uint16_t machine) {
  machine_ = machine;
  return *this;
}
ObjectBuilder& ObjectBuilder::set_type(std::uint16_t type) {
  type_ = type;
  return *this;
}
ObjectBuilder& ObjectBuilder::set_symbol_table(bool present) {
  symbol_table_ = present;
  return *this;
}

// Indices are 1-based because the null section header takes index 0. Every section gets a
// default-constructed Generator here, so generators_[i] in build() always belongs to sections_[i].
std::uint32_t ObjectBuilder::add_section(Section section) {
  sections_.push_back(std::move(section));
  generators_.emplace_back();
  return static_cast<std::uint32_t>(sections_.size());
}

std::uint32_t ObjectBuilder::add_section(std::string name, std::uint32_t type, std::uint64_t flags,
                                         std::vector<std::uint8_t> content, std::uint64_t align) {
  Section s;
  s.name = std::move(name);
  s.type = type;
  s.flags = flags;
  s.content = std::move(content);
  s.align = align;
  return add_section(std::move(s));
}

// A NOBITS section has no content. Its size comes from the size field, and layout gives it an
// offset without advancing past any bytes.
std::uint32_t ObjectBuilder::add_nobits(std::string name, std::uint64_t size, std::uint64_t align,
                                        std::uint64_t flags) {
  Section s;
  s.name = std::move(name);
  s.type = SHT_NOBITS;
  s.flags = flags;
  s.align = align;
  s.size = size;
  return add_section(std::move(s));
}

// The content is compressed now, but build() writes the compression header, whose layout depends
// on class and byte order. claimed_size defaults to the real uncompressed length, and
// claimed_align is the section's alignment.
std::uint32_t ObjectBuilder::add_compressed_section(std::string name, std::uint32_t type, std::uint64_t flags,
                                                    std::span<const std::uint8_t> content, std::uint64_t align,
                                                    Compression codec, std::optional<std::uint64_t> claimed_size) {
  Section s;
  s.name = std::move(name);
  s.type = type;
  s.flags = flags | SHF_COMPRESSED;
  s.align = align;
  const auto index = add_section(std::move(s));
  Generator& g = generators_.back();
  g.kind = Generator::Kind::Compressed;
  g.codec = codec;
  g.payload = compress(content, codec);
  g.claimed_size = claimed_size.value_or(content.size());
  g.claimed_align = align;
  return index;
}

std::uint32_t ObjectBuilder::add_relocations(std::uint32_t target, Encoding encoding,
                                             std::vector<Relocation> relocations) {
  // kPrefix is indexed by the Encoding value, so Rel, Rela and Crel must keep this order in the
  // enum.
  static constexpr const char* kPrefix[] = {".rel", ".rela", ".crel"};
  // An index outside 1..sections_.size() yields an empty target name, giving plain .rel, .rela or
  // .crel.
  const std::string target_name = target >= 1 && target <= sections_.size() ? sections_[target - 1].name : "";
  Section s;
  s.name = kPrefix[static_cast<int>(encoding)] + target_name;
  s.type = encoding == Encoding::Rel ? SHT_REL : encoding == Encoding::Rela ? SHT_RELA : SHT_CREL;
  s.flags = SHF_INFO_LINK;
  // kSymbolTable marks the link for build() to replace with the real symbol table index, which is
  // 0 when no table is written.
  s.link = kSymbolTable;
  s.info = target;
  const auto index = add_section(std::move(s));
  Generator& g = generators_.back();
  g.kind = Generator::Kind::Relocations;
  g.encoding = encoding;
  g.relocations = std::move(relocations);
  return index;
}

std::uint32_t ObjectBuilder::add_symbol(Symbol symbol) {
  symbols_.push_back(std::move(symbol));
  // Symbol indices are 1-based because the null symbol is written first, at index 0.
  return static_cast<std::uint32_t>(symbols_.size());
}

std::uint32_t ObjectBuilder::add_symbol(std::string name, std::uint32_t section, std::uint64_t value,
                                        std::uint8_t binding, std::uint8_t type, std::uint64_t size) {
  Symbol s;
  s.name = std::move(name);
  s.section = section;
  s.value = value;
  s.binding = binding;
  s.type = type;
  s.size = size;
  return add_symbol(std::move(s));
}

std::vector<std::uint8_t> ObjectBuilder::build() {
  const bool elf64 = class_ == ELFCLASS64;
  const bool big = data_ == ELFDATA2MSB;
  const std::uint64_t word_size = elf64 ? 8 : 4;

  // build() works on a copy of the sections and starts layout_ afresh, so the builder's sections,
  // generators and symbols are left as they were.
  std::vector<Section> all = sections_;

  // Generated contents of relocation and compressed sections.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Generator& g = generators_[i];
    Section& s = all[i];
    if (g.kind == Generator::Kind::Relocations) {
      s.content.clear();
      // REL and RELA tables are aligned to the word size; CREL is a byte stream with alignment and
      // entry size 1.
      s.align = word_size;
      if (g.encoding == Encoding::Crel) {
        s.content = encode_crel(g.relocations, elf64);
        s.align = 1;
        s.entsize = 1;
        continue;
      }
      const bool rela = g.encoding == Encoding::Rela;
      Emitter e(s.content, big, elf64);
      for (const auto& r : g.relocations) {
        e.word(r.offset);
        if (elf64) {
          // r_info packs symbol and type as each class defines: symbol<<32 | type for ELF64, and
          // symbol<<8 | low byte of type for ELF32.
          e.u64((std::uint64_t{r.symbol} << 32) | r.type);
        } else {
          e.u32((r.symbol << 8) | (r.type & 0xff));
        }
        if (rela) e.word(static_cast<std::uint64_t>(r.addend));
      }
      // Entries are two or three words: 8 or 12 bytes for ELF32, 16 or 24 for ELF64.
      s.entsize = (rela ? 3 : 2) * word_size;
    } else if (g.kind == Generator::Kind::Compressed) {
      s.content.clear();
      Emitter e(s.content, big, elf64);
      // The compression header is ch_type, then for ELF64 a 4-byte reserved field, then size and
      // alignment as words. That makes 12 bytes in ELF32 and 24 in ELF64, and the payload follows
      // directly.
      e.u32(g.codec == Compression::Zlib ? ELFCOMPRESS_ZLIB : ELFCOMPRESS_ZSTD);
      if (elf64) e.u32(0);
      e.word(g.claimed_size);
      e.word(g.claimed_align);
      s.content.insert(s.content.end(), g.payload.begin(), g.payload.end());
    }
  }

  layout_ = Layout{};
  std::uint32_t symtab_index = 0;
  if (symbol_table_) {
    std::vector<std::uint8_t> strtab{0};
    std::vector<std::uint8_t> symtab;
    std::vector<std::uint8_t> shndx_table;
    Emitter sym(symtab, big, elf64);
    Emitter shndx(shndx_table, big, elf64);
    bool need_shndx = false;
    std::uint32_t first_global = 1;

    // The null symbol.
    symtab.resize(elf64 ? 24 : 16, 0);
    shndx.u32(0);
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
      const Symbol& s = symbols_[i];
      // A preset name_offset is used as it is, and nothing is added to the string table.
      const std::uint32_t name = s.name_offset ? *s.name_offset : add_string(strtab, s.name);
      // Section indices above 0xffff, or symbols marked extended, store SHN_XINDEX in st_shndx and
      // the real index in the shndx table. That table is emitted only if at least one symbol
      // needed it.
      const bool extended = s.extended || s.section > 0xffff;
      const auto raw_index = static_cast<std::uint16_t>(extended ? SHN_XINDEX : s.section);
      need_shndx = need_shndx || extended;
      shndx.u32(extended ? s.section : 0);
      // st_info holds the binding in the high nibble and the type in the low one.
      const std::uint8_t info = static_cast<std::uint8_t>((s.binding << 4) | (s.type & 0xf));
      sym.u32(name);
      // ELF64 puts info, other and the section index before value and size; ELF32 puts them after.
      if (elf64) {
        sym.u8(info);
        sym.u8(s.other);
        sym.u16(raw_index);
        sym.u64(s.value);
        sym.u64(s.size);
      } else {
        sym.u32(static_cast<std::uint32_t>(s.value));
        sym.u32(static_cast<std::uint32_t>(s.size));
        sym.u8(info);
        sym.u8(s.other);
        sym.u16(raw_index);
      }
      // i + 2 is the index just after this symbol, counting the null symbol. If the last local
      // symbol is the second one added, first_global becomes 3.
      if (s.binding == STB_LOCAL) first_global = static_cast<std::uint32_t>(i + 2);
    }

    // The symbol table follows every added section, then comes the string table, then the optional
    // shndx table.
    symtab_index = static_cast<std::uint32_t>(all.size() + 1);
    const auto strtab_index = symtab_index + 1;
    Section st;
    st.name = ".symtab";
    st.type = SHT_SYMTAB;
    st.content = std::move(symtab);
    st.align = word_size;
    st.link = strtab_index;
    st.info = first_global;
    st.entsize = elf64 ? 24 : 16;
    all.push_back(std::move(st));
    Section str;
    str.name = ".strtab";
    str.type = SHT_STRTAB;
    str.content = std::move(strtab);
    all.push_back(std::move(str));
    if (need_shndx) {
      Section x;
      x.name = ".symtab_shndx";
      x.type = SHT_SYMTAB_SHNDX;
      x.content = std::move(shndx_table);
      x.align = 4;
      x.link = symtab_index;
      x.entsize = 4;
      all.push_back(std::move(x));
    }
    layout_.symbol_table = symtab_index;
    layout_.string_table = strtab_index;
  }
  for (auto& s : all) {
    if (s.link == kSymbolTable) s.link = symtab_index;
  }

  std::vector<std::uint8_t> shstrtab{0};
  std::vector<std::uint32_t> names;
  // .shstrtab is appended last, so its 1-based index equals all.size() after the push.
  for (const auto& s : all) names.push_back(s.name_offset ? *s.name_offset : add_string(shstrtab, s.name));
  const std::uint32_t shstrtab_name = add_string(shstrtab, ".shstrtab");
  Section sn;
  sn.name = ".shstrtab";
  sn.type = SHT_STRTAB;
  sn.content = std::move(shstrtab);
  all.push_back(std::move(sn));
  names.push_back(shstrtab_name);
  const auto shstrndx = static_cast<std::uint32_t>(all.size());
  layout_.section_name_table = shstrndx;

  // Layout: header, contents, section-header table.
  const std::uint64_t header_size = elf64 ? 64 : 52;
  std::uint64_t cursor = header_size;
  layout_.section_offsets.assign(all.size() + 1, 0);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each content starts at the next multiple of its file alignment, and NOBITS sections get an
    // offset but add no bytes. After the last section, the section-header table is aligned to the
    // word size.
    const std::uint64_t a = file_alignment(all[i].align);
    cursor = (cursor + a - 1) / a * a;
    layout_.section_offsets[i + 1] = cursor;
    if (all[i].type != SHT_NOBITS) cursor += all[i].content.size();
  }
  cursor = (cursor + word_size - 1) / word_size * word_size;
  layout_.section_header_offset = cursor;
  const std::uint64_t count = all.size() + 1;
  // When the section count or the .shstrtab index reaches SHN_LORESERVE, e_shnum is written as 0
  // and e_shstrndx as SHN_XINDEX. The real values then go in the null section header's sh_size and
  // sh_link.
  const bool extended_count = count >= SHN_LORESERVE;
  const bool extended_strndx = shstrndx >= SHN_LORESERVE;

  std::vector<std::uint8_t> out;
  out.reserve(cursor + count * (elf64 ? 64 : 40));
  Emitter e(out, big, elf64);
  for (std::uint8_t b : {std::uint8_t{0x7f}, std::uint8_t{'E'}, std::uint8_t{'L'}, std::uint8_t{'F'}}) e.u8(b);
  e.u8(class_);
  e.u8(data_);
  e.u8(EV_CURRENT);
  while (out.size() < EI_NIDENT) e.u8(0);
  e.u16(type_);
  e.u16(machine_);
  e.u32(EV_CURRENT);
  e.word(0);  // e_entry
  e.word(0);  // e_phoff
  e.word(layout_.section_header_offset);
  e.u32(0);  // e_flags
  e.u16(static_cast<std::uint16_t>(header_size));
  e.u16(0);  // e_phentsize
  e.u16(0);  // e_phnum
  e.u16(elf64 ? 64 : 40);
  e.u16(extended_count ? 0 : static_cast<std::uint16_t>(count));
  e.u16(extended_strndx ? static_cast<std::uint16_t>(SHN_XINDEX) : static_cast<std::uint16_t>(shstrndx));

  for (std::size_t i = 0; i < all.size(); ++i) {
    // Padding by resize works because offsets only grow and each one is at least the end of the
    // content before it.
    out.resize(layout_.section_offsets[i + 1], 0);
    if (all[i].type != SHT_NOBITS) out.insert(out.end(), all[i].content.begin(), all[i].content.end());
  }
  out.resize(layout_.section_header_offset, 0);

  auto header = [&](std::uint32_t name, std::uint32_t type, std::uint64_t flags, std::uint64_t addr,
                    std::uint64_t offset, std::uint64_t size, std::uint32_t link, std::uint32_t info,
                    std::uint64_t align, std::uint64_t entsize) {
    e.u32(name);
    e.u32(type);
    e.word(flags);
    e.word(addr);
    e.word(offset);
    e.word(size);
    e.u32(link);
    e.u32(info);
    e.word(align);
    e.word(entsize);
  };
  header(0, SHT_NULL, 0, 0, 0, extended_count ? count : 0, extended_strndx ? shstrndx : 0, 0, 0, 0);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Section& s = all[i];
    // An explicit size, as set for NOBITS, overrides the content length in sh_size.
    const std::uint64_t size = s.size ? *s.size : s.content.size();
    header(names[i], s.type, s.flags, s.address, layout_.section_offsets[i + 1], size, s.link, s.info, s.align,
           s.entsize);
  }
  return out;
}

}  // namespace zyr::elfwriter
