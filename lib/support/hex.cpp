/*
 * Encodes bytes as lower-case hexadecimal, two digits per byte, high nibble first, so 0xA7 becomes
 * "a7".
 */
#include "support/hex.hpp"

namespace zyr {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace zyr
