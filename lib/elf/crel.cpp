// Decoding of compact relocation sections (SHT_CREL).
//
// The section starts with a ULEB128 header: count * 8, plus 4 when entries
// carry addends, plus the shift (0-3) that every offset was divided by.
// Each entry is delta-encoded against the previous one: a first byte whose
// low two or three bits flag a changed symbol, type and (with addends)
// addend, and whose remaining bits start the offset delta (bit 7 continues
// it as a ULEB128); then SLEB128 deltas for the flagged members. Offsets and
// addends wrap at the class's word width, as the encoding intends; the
// LEB128 numbers themselves are bounded at 64 bits and never read past the
// end of the section.
#include <fmt/format.h>

#include "elf/object_file.hpp"

namespace zyr::elf {

namespace {

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  bool byte(std::uint8_t& out) {
    if (at_ >= data_.size()) return false;
    out = data_[at_++];
    return true;
  }

  bool uleb(std::uint64_t& out) {
    out = 0;
    for (int shift = 0;; shift += 7) {
      std::uint8_t b;
      if (!byte(b)) return false;
      const std::uint64_t part = b & 0x7f;
      if (shift == 63 && part > 1) return false;
      if (shift > 63) return false;
      out |= part << shift;
      if ((b & 0x80) == 0) return true;
    }
  }

  bool sleb(std::int64_t& out) {
    std::uint64_t value = 0;
    int shift = 0;
    std::uint8_t b;
    do {
      if (shift > 63 || !byte(b)) return false;
      value |= std::uint64_t{b & 0x7fu} << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) value |= ~std::uint64_t{0} << shift;
    out = static_cast<std::int64_t>(value);
    return true;
  }

  std::size_t remaining() const { return data_.size() - at_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace

ElfResult<void> decode_crel(std::span<const std::uint8_t> data, bool elf64, std::vector<RelocationEntry>& out) {
  Cursor in(data);
  std::uint64_t header;
  if (!in.uleb(header)) return std::unexpected(ElfError::object("truncated CREL header"));
  const std::uint64_t count = header / 8;
  const bool with_addends = (header & 4) != 0;
  const int shift = static_cast<int>(header % 4);
  const int flag_bits = with_addends ? 3 : 2;
  // Every entry takes at least one byte: a count beyond that is a lie, and
  // must not size an allocation.
  if (count > in.remaining()) return std::unexpected(ElfError::object("CREL count exceeds the section"));
  const std::uint64_t mask = elf64 ? ~std::uint64_t{0} : 0xffffffffu;

  std::uint64_t offset = 0, addend = 0;
  std::uint32_t symbol = 0, type = 0;
  out.reserve(out.size() + count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t b;
    if (!in.byte(b)) return std::unexpected(ElfError::object("truncated CREL entry"));
    offset += b >> flag_bits;
    if (b >= 0x80) {
      std::uint64_t more;
      if (!in.uleb(more)) return std::unexpected(ElfError::object("truncated CREL entry"));
      offset += (more << (7 - flag_bits)) - (0x80u >> flag_bits);
    }
    offset &= mask;
    std::int64_t delta;
    if (b & 1) {
      if (!in.sleb(delta)) return std::unexpected(ElfError::object("truncated CREL entry"));
      symbol += static_cast<std::uint32_t>(delta);
    }
    if (b & 2) {
      if (!in.sleb(delta)) return std::unexpected(ElfError::object("truncated CREL entry"));
      type += static_cast<std::uint32_t>(delta);
    }
    if ((b & 4) && with_addends) {
      if (!in.sleb(delta)) return std::unexpected(ElfError::object("truncated CREL entry"));
      addend = (addend + static_cast<std::uint64_t>(delta)) & mask;
    }
    RelocationEntry r;
    r.offset = (offset << shift) & mask;
    r.symbol = symbol;
    r.type = elf64 ? type : (type & 0xff);
    r.addend = elf64 ? static_cast<std::int64_t>(addend)
                     : static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(addend)));
    out.push_back(r);
  }
  return {};
}

}  // namespace zyr::elf
