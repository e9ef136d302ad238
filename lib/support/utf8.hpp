// UTF-8 validation (Cap'n Proto and ELF string tables do not check it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyr {

struct Utf8Error {
  std::size_t valid_up_to;            // bytes before the first bad sequence
  std::optional<std::size_t> length;  // length of the bad sequence; none when truncated at the end

  // "invalid utf-8 sequence of 1 bytes from index 3" /
  // "incomplete utf-8 byte sequence from index 3"
  std::string message() const;
};

// nullopt when the bytes are valid UTF-8 (no surrogates, no overlong forms).
std::optional<Utf8Error> check_utf8(std::string_view bytes) noexcept;

}  // namespace zyr
