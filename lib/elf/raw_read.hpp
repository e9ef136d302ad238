// Reading fixed-width integers from raw object bytes in either byte order.
// The caller has checked the bounds.
#pragma once

#include <cstdint>

namespace zyr::elf {

inline std::uint64_t load_uint(const std::uint8_t* p, int width, bool big_endian) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
    v |= std::uint64_t{p[i]} << shift;
  }
  return v;
}

inline std::uint16_t load_u16(const std::uint8_t* p, bool big_endian) noexcept {
  return static_cast<std::uint16_t>(load_uint(p, 2, big_endian));
}
inline std::uint32_t load_u32(const std::uint8_t* p, bool big_endian) noexcept {
  return static_cast<std::uint32_t>(load_uint(p, 4, big_endian));
}
inline std::uint64_t load_u64(const std::uint8_t* p, bool big_endian) noexcept { return load_uint(p, 8, big_endian); }

}  // namespace zyr::elf
