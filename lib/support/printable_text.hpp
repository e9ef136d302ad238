// Stored text made safe for one line of a terminal.
//
// Names, producer texts and symbol names come from files the user did not
// necessarily write. Printed raw, a newline in them forges report lines and
// an escape sequence reaches the terminal. The text is decoded as UTF-8 one
// character at a time; printable characters (every printable non-ASCII
// letter included) are copied as they are, and the rest are escaped so that
// stored text can never move the cursor, hide text or change the terminal's
// state: \t \r \n \0, and \u{…} (lower-case hex, no leading zeros) for every
// other character without a visible form (the Unicode categories Cc, Cf,
// Zl, Zp, Zs other than the space, Co, and the noncharacters). A byte that is
// not part of valid UTF-8 is shown as \u{fffd}.
#pragma once

#include <string>
#include <string_view>

namespace zyr {

// Appends `text` escaped as above. Inside quotes (`quoted_context`) the
// quote mark and the backslash get a backslash too; outside them they are
// ordinary printable characters and stay as they are.
void append_escaped(std::string& out, std::string_view text, bool quoted_context);

// `text` escaped for printing outside quotes: ordinary printable text is
// returned unchanged.
std::string printable_text(std::string_view text);

}  // namespace zyr
