// Small helpers shared by the ELF tests: byte patterns and field patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elfwriter/elf_writer.hpp"

namespace zyr::elf::test {

using elfwriter::Encoding;
using elfwriter::ObjectBuilder;

inline constexpr std::uint64_t kText = SHF_ALLOC | SHF_EXECINSTR;
inline constexpr std::uint64_t kData = SHF_ALLOC | SHF_WRITE;

inline std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

inline void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at + i)} << (8 * i);
  return v;
}

// Offsets of ELF32 header fields and of fields inside a section header.
inline constexpr std::size_t kShoff = 32, kShentsize = 46, kShnum = 48, kShstrndx = 50;
inline constexpr std::size_t kShName = 0, kShOffset = 16, kShSize = 20, kShLink = 24;

// File offset of field `field` of section header `index` in an ELF32 object.
inline std::size_t section_field(const ObjectBuilder& b, std::size_t index, std::size_t field) {
  return static_cast<std::size_t>(b.layout().section_header_offset) + index * 40 + field;
}

}  // namespace zyr::elf::test
