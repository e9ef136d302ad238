// Reading fixed-width integers from raw object bytes in either byte order.
// The caller has checked the bounds. Each load is one unaligned machine load
// plus a byte swap when the object's order is not the host's.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zyr::elf {

template <class T>
inline T load_as(const std::uint8_t* p, bool big_endian) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (big_endian != (std::endian::native == std::endian::big)) v = std::byteswap(v);
  return v;
}

inline std::uint16_t load_u16(const std::uint8_t* p, bool big_endian) noexcept {
  return load_as<std::uint16_t>(p, big_endian);
}
inline std::uint32_t load_u32(const std::uint8_t* p, bool big_endian) noexcept {
  return load_as<std::uint32_t>(p, big_endian);
}
inline std::uint64_t load_u64(const std::uint8_t* p, bool big_endian) noexcept {
  return load_as<std::uint64_t>(p, big_endian);
}

// A word of `width` bytes (1, 2, 4 or 8).
inline std::uint64_t load_uint(const std::uint8_t* p, int width, bool big_endian) noexcept {
  switch (width) {
    case 1: return *p;
    case 2: return load_u16(p, big_endian);
    case 4: return load_u32(p, big_endian);
    default: return load_u64(p, big_endian);
  }
}

}  // namespace zyr::elf
