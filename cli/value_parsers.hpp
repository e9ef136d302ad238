// The command line's own value parsers. Each returns the value or the error
// text that the parser reports as a usage error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zyr::cli {

// Unsigned decimal in the target's range; an optional leading "+".
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, unsigned radix, std::uint64_t max);
std::expected<std::uint32_t, std::string> parse_decimal_u32(std::string_view text);
std::expected<std::uint64_t, std::string> parse_decimal_u64(std::string_view text);

// "0x" prefix (lower-case x) selects radix 16, otherwise radix 10.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text);
// NAME=ADDRESS, split at the first "="; the name may be empty.
std::expected<std::pair<std::string, std::uint32_t>, std::string> parse_symbol(std::string_view text);
// NAME=PATH, split at the first "="; neither part may be empty.
std::expected<std::pair<std::string, std::string>, std::string> parse_named_path(std::string_view text);

}  // namespace zyr::cli
