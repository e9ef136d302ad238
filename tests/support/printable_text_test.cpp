// Stored text on a terminal line: unprintable characters escaped, ordinary
// printable text (quote marks and backslashes included) unchanged; and the
// two places every stored text passes on its way out besides the report
// lines: error reports and plain log records.
#include "support/printable_text.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/error.hpp"
#include "support/log.hpp"

namespace zyr {
namespace {

TEST(PrintableText, Table) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"zyrc 1.2 (build 7) \"quoted\" back\\slash", "zyrc 1.2 (build 7) \"quoted\" back\\slash"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
      {"1.0\ntiles=64 load=PASS", "1.0\\ntiles=64 load=PASS"},
      {"\t\r", "\\t\\r"},
      {std::string("x\0y", 3), "x\\0y"},
      {"\x1b]0;title\x07\x1b[2J", "\\u{1b}]0;title\\u{7}\\u{1b}[2J"},
      {"\x7f", "\\u{7f}"},
      {"\xc2\x9b"
       "31m",
       "\\u{9b}31m"},                 // CSI, a C1 control
      {"\xe2\x80\xae", "\\u{202e}"},  // right-to-left override
      {"a\xffz", "a\\u{fffd}z"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.text), c.shown) << c.text;
}

TEST(PrintableText, ErrorReportKeepsItsLines) {
  const Error e("host call \"x\" failed", Error("duplicate symbol a\nError: forged\x1b[2K"));
  EXPECT_EQ(render_error(e),
            "Error: host call \"x\" failed\n\nCaused by:\n    duplicate symbol a\\nError: forged\\u{1b}[2K");
}

TEST(PrintableText, PlainLogRecordStaysOneLine) {
  // Records go to standard output: catch them in a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(fds[1], 1);
  log::configure("info", log::Format::Plain);
  log::info(log::kPackage, "package read", {{"compiler", "1.0\ntiles=64 load=PASS\x1b[1A"}});
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fds[1]);
  char buffer[512];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string line(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(line.ends_with(" package read compiler=1.0\\ntiles=64 load=PASS\\u{1b}[1A\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace zyr
