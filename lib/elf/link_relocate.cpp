// The relocation pass and the Tessaron relocation encodings.
//
// For each placed section, in placement order, every relocation that applies
// to it is resolved to a value S + A (the target address plus the explicit
// addend; REL entries have none, whatever bytes are in place) and handed to
// apply_relocation at the section's image offset plus r_offset. No
// Tessaron type is relative to the patched location: each one encodes an
// absolute address, or an address relative to the relocation base, into a
// byte, a halfword, a whole word or a bit field of an instruction word.
//
// apply_relocation checks the value before it touches the image, so a value
// error wins over a location error. Field types read the whole word and
// write it back with only their bits replaced. Bounds are those of the whole
// image, not of the relocated section.
#include <fmt/format.h>

#include <cstring>

#include "elf/link_passes.hpp"
#include "support/checked.hpp"

namespace zyr::elf {

namespace {

ElfError link_error(std::string text) { return ElfError::link(std::move(text)); }

ElfError invalid(std::uint32_t type, std::uint64_t value) {
  return link_error(fmt::format("unrepresentable relocation type {} value 0x{:x}", type, value));
}

bool inside(std::span<const std::uint8_t> image, std::size_t offset, std::size_t length) {
  return offset <= image.size() && image.size() - offset >= length;
}

ElfResult<std::uint32_t> read_u32(std::span<const std::uint8_t> image, std::size_t offset) {
  if (!inside(image, offset, 4)) return std::unexpected(link_error("relocation outside section"));
  const std::uint8_t* p = image.data() + offset;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

ElfResult<void> write(std::span<std::uint8_t> image, std::size_t offset, std::uint64_t value, std::size_t length) {
  if (!inside(image, offset, length)) return std::unexpected(link_error("relocation outside section"));
  for (std::size_t i = 0; i < length; ++i) image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return {};
}

// Replaces the bits of `mask` in the word at `offset` with `bits`.
ElfResult<void> write_field(std::span<std::uint8_t> image, std::size_t offset, std::uint32_t mask, std::uint32_t bits) {
  auto word = read_u32(image, offset);
  if (!word) return std::unexpected(word.error());
  return write(image, offset, (*word & ~mask) | (bits & mask), 4);
}

// The halfword family: value (made relative to the base first for type 6)
// divided by 2^shift.
ElfResult<void> write_scaled_halfword(std::span<std::uint8_t> image, std::size_t offset, std::uint32_t type,
                                      std::uint64_t value, int shift) {
  const std::uint64_t unit = std::uint64_t{1} << shift;
  if (value % unit != 0) return std::unexpected(invalid(type, value));
  const std::uint64_t scaled = value / unit;
  if (scaled > 0xFFFF) return std::unexpected(invalid(type, scaled));
  return write(image, offset, scaled, 2);
}

}  // namespace

ElfResult<void> apply_relocation(std::span<std::uint8_t> image, std::size_t offset, std::uint32_t relocation,
                                 std::uint64_t value, std::uint32_t image_base) {
  const std::uint32_t type = relocation;
  switch (type) {
    case 0: return {};
    case 1:
      if (value > 0xFF || offset >= image.size()) return std::unexpected(invalid(type, value));
      image[offset] = static_cast<std::uint8_t>(value);
      return {};
    case 2: return write_scaled_halfword(image, offset, type, value, 0);
    case 3:
      if (value >= (1u << 20)) return std::unexpected(invalid(type, value));
      return write_field(image, offset, 0x000FFFFF, static_cast<std::uint32_t>(value));
    case 4:
      if (value > 0xFFFFFFFFu) return std::unexpected(invalid(type, value));
      return write(image, offset, value, 4);
    case 5: return write(image, offset, value, 8);
    case 6:
      if (value < image_base) return std::unexpected(invalid(type, value));
      return write_scaled_halfword(image, offset, type, value - image_base, 2);
    case 7:
    case 8: {
      const int bits = type == 7 ? 18 : 19;
      if (value % 4 != 0) return std::unexpected(invalid(type, value));
      const std::uint64_t words = value / 4;
      if (words >= (std::uint64_t{1} << bits)) return std::unexpected(invalid(type, words));
      return write_field(image, offset, (1u << bits) - 1, static_cast<std::uint32_t>(words));
    }
    case 9: {
      if (value % 4 != 0) return std::unexpected(invalid(type, value));
      if (value < image_base) return std::unexpected(invalid(type, value));
      const std::uint64_t words = (value - image_base) / 4;
      if (words > 0xFFFF) return std::unexpected(invalid(type, words));
      const auto w = static_cast<std::uint32_t>(words);
      return write_field(image, offset, 0x000F0FFF, (w & 0xFFF) | ((w >> 12) & 0xF) << 16);
    }
    case 14: return write_scaled_halfword(image, offset, type, value, 3);
    case 15: return write_scaled_halfword(image, offset, type, value, 4);
    case 16: return write_scaled_halfword(image, offset, type, value, 5);
    case 17:
      if (value >= (1u << 21)) return std::unexpected(invalid(type, value));
      return write_field(image, offset, 0x001FFFFF, static_cast<std::uint32_t>(value));
    default:  // 10-13 and 18 and above
      return std::unexpected(link_error(fmt::format("unknown Tessaron relocation {}", type)));
  }
}

ElfResult<void> relocate(std::span<const ObjectFile> objects, std::span<const PlacedSection> placements,
                         const SymbolTable& symbols, std::span<std::uint8_t> image, std::uint32_t image_base) {
  std::vector<RelocationEntry> relocations;
  for (const PlacedSection& placed : placements) {
    const ObjectFile& object = objects[placed.object_index];
    if (auto read = object.relocations_for(placed.section_index, relocations); !read) return read;
    for (const auto& r : relocations) {
      if (r.symbol == 0) return std::unexpected(link_error("unsupported relocation target Absolute"));
      auto symbol = object.symbol(r.symbol);
      if (!symbol) return std::unexpected(symbol.error());

      // The target address, signed 64-bit.
      std::int64_t target = 0;
      if (symbol->shndx == SHN_UNDEF) {
        auto name = object.require_symbol_name(*symbol);
        if (!name) return std::unexpected(name.error());
        const auto found = symbols.find(*name);
        if (found == symbols.end()) return std::unexpected(link_error(fmt::format("undefined symbol {}", *name)));
        target = found->second;
      } else if (symbol->shndx == SHN_ABS) {
        const auto value = checked_cast<std::int64_t>(symbol->value);
        if (!value) return std::unexpected(link_error("relocation value overflow"));
        target = *value;
      } else {
        if (!symbol->section) return std::unexpected(link_error("relocation symbol has no section"));
        auto section = placement(placements, placed.object_index, *symbol->section);
        if (!section) return std::unexpected(section.error());
        const auto value = checked_cast<std::int64_t>(symbol->value);
        if (!value || __builtin_add_overflow(std::int64_t{section->address}, *value, &target)) {
          return std::unexpected(link_error("relocation value overflow"));
        }
      }

      std::int64_t value = 0;
      if (__builtin_add_overflow(target, r.addend, &value)) {
        return std::unexpected(link_error("relocation value overflow"));
      }
      if (value < 0) return std::unexpected(link_error("negative relocation value"));
      const auto location = checked_cast<std::size_t>(r.offset);
      const auto at = location ? checked_add(placed.offset, *location) : std::nullopt;
      if (!at) return std::unexpected(link_error("relocation offset overflow"));
      // Every entry our reader yields is in ELF terms; "non-ELF relocation"
      // belongs to readers of other formats.
      if (auto applied = apply_relocation(image, *at, r.type, static_cast<std::uint64_t>(value), image_base);
          !applied) {
        return applied;
      }
    }
  }
  return {};
}

}  // namespace zyr::elf
