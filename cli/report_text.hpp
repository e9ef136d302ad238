// Text forms shared by the report lines of the subcommand flows.
#pragma once

#include <string>
#include <string_view>

namespace zyr::cli {

// The text in double quotes, with a backslash before `"` and `\`, the
// escapes \t \r \n \0, and \u{…} (lower-case hex, no leading zeros) for
// every other character that is not printable: controls, format characters,
// separators other than the space, private-use characters and
// noncharacters. A byte that is not part of valid UTF-8 is shown as \u{fffd}.
std::string quoted(std::string_view text);
// For std::string arguments, argument-dependent lookup would otherwise find
// std::quoted, a better match than the conversion to string_view.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }

}  // namespace zyr::cli
