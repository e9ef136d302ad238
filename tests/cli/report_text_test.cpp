// Quoting of names in report lines.
#include "report_text.hpp"

#include <gtest/gtest.h>

namespace zyr::cli {
namespace {

TEST(Quoted, Table) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain name/1", "\"plain name/1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x1b[31m", "\"\\u{1b}[31m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},                                   // next line, a C1 control
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},  // printable letters stay
      {"a\xc2\xa0z", "\"a\\u{a0}z\""},                               // no-break space
      {"\xe2\x80\x8b\xe2\x80\xae", "\"\\u{200b}\\u{202e}\""},        // zero width space, right-to-left override
      {"\xef\xbb\xbf", "\"\\u{feff}\""},
      {"\xf3\xa0\x80\x81", "\"\\u{e0001}\""},        // language tag
      {"\xee\x80\x80", "\"\\u{e000}\""},             // private use
      {"\xef\xbf\xbe", "\"\\u{fffe}\""},             // noncharacter
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
      {"a\xffz", "\"a\\u{fffd}z\""},                 // not UTF-8
      {"\xe2\x82", "\"\\u{fffd}\\u{fffd}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace zyr::cli
