// The host operations of the simulated application: see host_operations.hpp,
// and contract/call_table.hpp for what each one computes.
#include "sim/host_operations.hpp"

#include "support/sha256.hpp"

namespace zyr::sim {

// Each case builds a new vector, and only Xor uses operand. Empty input gives empty output for
// Copy, ByteReverse and Xor, and four zero bytes for WordSum.
std::vector<std::uint8_t> apply_operation(contract::HostOperation operation, std::uint32_t operand,
                                          std::span<const std::uint8_t> input) {
  using contract::HostOperation;
  switch (operation) {
    case HostOperation::Copy: return {input.begin(), input.end()};
    case HostOperation::ByteReverse: return {input.rbegin(), input.rend()};
    case HostOperation::Xor: {
      std::vector<std::uint8_t> out(input.begin(), input.end());
      // Byte i is xored with byte i % 4 of the operand, low byte first: operand 0x11223344 gives
      // the cycle 0x44, 0x33, 0x22, 0x11.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<std::uint8_t>(operand >> (8 * (i % 4)));
      return out;
    }
    case HostOperation::WordSum: {
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < input.size(); i += 4) {
        std::uint32_t word = 0;
        // Little-endian words; a short final word is padded with zero high bytes. Bytes 01 00 00
        // 00 02 sum to 1 + 2 = 3, and the sum wraps modulo 2^32.
        for (std::size_t k = 0; k < 4 && i + k < input.size(); ++k) word |= std::uint32_t{input[i + k]} << (8 * k);
        sum += word;
      }
      // The sum is returned as four bytes, low byte first.
      return {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum >> 16),
              static_cast<std::uint8_t>(sum >> 24)};
    }
    case HostOperation::Sha256: {
      const auto digest = sha256(input);
      return {digest.begin(), digest.end()};
    }
  }
  // Reached only for a value outside the listed operations.
  return {};
}

}  // namespace zyr::sim
