// The identity of a text for interning: its size and its first and last
// eight bytes. A text of up to 16 bytes is wholly in its key (the two words
// overlap or the unused bytes are zero), so two such texts are equal exactly
// when their keys are; longer texts compare their bytes once the keys agree.
// Report texts are short names, so most lookups compare three integers and
// never call memcmp.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace zyr::profile {

struct TextKey {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint64_t size = 0;

  static constexpr std::size_t kWhole = 16;  // texts up to this size are wholly in the key

  // The key of any text.
  static TextKey of(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n >= 8) return from_words(load(text.data()), load(text.data() + n - 8), n);
    TextKey key;
    if (n > 0) std::memcpy(&key.head, text.data(), n);
    key.size = n;
    return key;
  }

  // The key of a text that is followed by padding up to a whole 8-byte word
  // (a Cap'n Proto text on the wire): a short text is read with one load.
  static TextKey of_wire(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n >= 8) return from_words(load(text.data()), load(text.data() + n - 8), n);
    TextKey key;
    if (n == 0) return key;  // the empty text may have no bytes at all (a null pointer)
    key.head = load(text.data()) & ((std::uint64_t{1} << (8 * n)) - 1);
    key.size = n;
    return key;
  }

  bool whole() const noexcept { return size <= kWhole; }
  bool operator==(const TextKey&) const = default;

  // `text` is the keyed text; only a text too long for its key is hashed
  // beyond the key. Multiplicative: take the high bits.
  std::uint64_t hash(std::string_view text) const noexcept {
    constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
    if (whole()) return (head ^ std::rotl(tail, 29) ^ (size << 56)) * kGolden;
    return (std::hash<std::string_view>{}(text) ^ size) * kGolden;
  }

  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642fULL) * (b ^ 0xe7037ed1a0b428dbULL);
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  }

 private:
  static std::uint64_t load(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  // For 8 < n <= 16 the words overlap and cover the text; for n == 8 the
  // tail is left zero so that the key of an 8-byte text is its one word.
  static TextKey from_words(std::uint64_t head, std::uint64_t tail, std::size_t n) noexcept {
    return {head, n == 8 ? 0 : tail, n};
  }
};

}  // namespace zyr::profile
