// Integer parsing follows the usual unsigned parser: an optional "+", then
// digits of the radix, reading left to right and stopping at the first bad
// digit or overflow; the three failure texts are the parser's own.
#include "value_parsers.hpp"

namespace zyr::cli {

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') {
    // A lone sign is a bad digit, not an empty number.
    if (text.size() == 1) return std::unexpected(std::string("invalid digit found in string"));
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::unexpected(std::string("invalid digit found in string"));
    }
    if (digit >= radix) return std::unexpected(std::string("invalid digit found in string"));
    // The first failure in reading order decides the message.
    if (value > (max - digit) / radix) return std::unexpected(std::string("number too large to fit in target type"));
    value = value * radix + digit;
  }
  return value;
}

namespace {

std::expected<std::uint32_t, std::string> narrow(std::expected<std::uint64_t, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint32_t>(*r);
}

}  // namespace

std::expected<std::uint32_t, std::string> parse_decimal_u32(std::string_view text) {
  return narrow(parse_unsigned(text, 10, UINT32_MAX));
}

std::expected<std::uint64_t, std::string> parse_decimal_u64(std::string_view text) {
  return parse_unsigned(text, 10, UINT64_MAX);
}

std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.starts_with("0x")) {
    return narrow(parse_unsigned(text.substr(2), 16, UINT32_MAX));
  }
  return parse_decimal_u32(text);
}

std::expected<std::pair<std::string, std::uint32_t>, std::string> parse_symbol(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(std::string("expected NAME=ADDRESS"));
  auto address = parse_u32(text.substr(eq + 1));
  if (!address) return std::unexpected(address.error());
  return std::pair{std::string(text.substr(0, eq)), *address};
}

std::expected<std::pair<std::string, std::string>, std::string> parse_named_path(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(std::string("expected NAME=PATH"));
  if (eq == 0 || eq + 1 == text.size()) return std::unexpected(std::string("expected non-empty NAME=PATH"));
  return std::pair{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

}  // namespace zyr::cli
