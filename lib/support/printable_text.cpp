// append_escaped and printable_text: see printable_text.hpp.
#include "support/printable_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>

namespace zyr {
namespace {

// Format characters (Cf) and separators (Zs, Zl, Zp) outside ASCII, as
// inclusive ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 24> kInvisible = {{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE000, 0xF8FF},
}};

// Rejects C0 controls, DEL and the C1 controls, the supplementary private-use planes,
// noncharacters and every kInvisible range; the plain space 0x20 passes.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c >= 0xF0000) return false;                                            // private-use planes
  // The mask catches the last two code points of every plane, e.g. 0x1FFFF & 0xFFFE == 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;  // noncharacters
  for (const auto& [lo, hi] : kInvisible) {
    if (c >= lo && c <= hi) return false;
  }
  return true;
}

// Lies above U+10FFFF, so no decoded character can equal it, and append_escaped can give it its
// own case.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one character at s[i]; on a malformed sequence returns kMalformed
// and consumes one byte.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const auto continuation = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Width stays 0 for a stray continuation byte or a lead byte of 0xF8 and above, so such a byte
  // counts as malformed.
  std::size_t width = 0;
  char32_t value = 0, minimum = 0;
  if ((c & 0xE0) == 0xC0)
    width = 2, value = c & 0x1F, minimum = 0x80;
  else if ((c & 0xF0) == 0xE0)
    width = 3, value = c & 0x0F, minimum = 0x800;
  else if ((c & 0xF8) == 0xF0)
    width = 4, value = c & 0x07, minimum = 0x10000;
  bool ok = width != 0;
  for (std::size_t k = 1; ok && k < width; ++k) {
    ok = continuation(i + k);
    if (ok) value = (value << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (!ok || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kMalformed;
  }
  i += width;
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool quoted_context) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decode(text, i);
    // The named escapes come before printable, and the switch means kMalformed never reaches it.
    switch (c) {
      case '"':
      case '\\':
        if (quoted_context) out += '\\';
        out += static_cast<char>(c);
        break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case kMalformed: out += "\\u{fffd}"; break;
      default:
        if (printable(c)) {
          append_utf8(out, c);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
}

std::string printable_text(std::string_view text) {
  std::string out;
  // Every character comes out at least as long as its input bytes, so text.size() is a lower bound
  // on the result.
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace zyr
