/*
 * Table tests for the value parsers the command line hands option text to: parse_u32 for numbers,
 * parse_symbol for NAME=ADDRESS and parse_named_path for NAME=PATH. Each result is read as either
 * a value (through its bool test and `*`) or an error text (through error()). The error texts are
 * the exact ones that the command-line tests expect after the option name, so a change here shows
 * up there too. parse_symbol passes its address part to parse_u32, so parse_u32's messages come
 * through it unchanged.
 */
#include "value_parsers.hpp"

#include <gtest/gtest.h>

namespace zyr::cli {
namespace {

// An unset `value` means the text must fail, and `error` then holds the exact message expected.
struct U32Case {
  const char* text;
  std::optional<std::uint32_t> value;
  const char* error;
};

TEST(ParseU32, Table) {
  const U32Case cases[] = {
      {"0x4c000", 0x4c000, nullptr},
      {"311296", 311296, nullptr},
      {"+311296", 311296, nullptr},
      {"0xFFFFFFFF", 0xFFFFFFFF, nullptr},
      {"0xAbC", 0xabc, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"0X4c000", std::nullopt, "invalid digit found in string"},
      {"0x", std::nullopt, "cannot parse integer from empty string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"0x100000000", std::nullopt, "number too large to fit in target type"},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"1_000", std::nullopt, "invalid digit found in string"},
      {"12a", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    const auto r = parse_u32(c.text);
    if (c.value) {
      // ASSERT rather than EXPECT, so that `*r` is never read from a failed result.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ParseSymbol, SplitsAtTheFirstEquals) {
  EXPECT_EQ(parse_symbol("stack_top=0x7fff0"), (std::pair<std::string, std::uint32_t>{"stack_top", 0x7fff0}));
  // parse_symbol accepts an empty name, unlike parse_named_path below.
  EXPECT_EQ(parse_symbol("=16"), (std::pair<std::string, std::uint32_t>{"", 16}));
  EXPECT_EQ(parse_symbol("no-equals").error(), "expected NAME=ADDRESS");
  // The split is at the first '=', so "1=2" becomes the address and fails on its '='.
  EXPECT_EQ(parse_symbol("a=1=2").error(), "invalid digit found in string");
  EXPECT_EQ(parse_symbol("a=0x").error(), "cannot parse integer from empty string");
}

TEST(ParseNamedPath, Table) {
  EXPECT_EQ(parse_named_path("in=data.bin"), (std::pair<std::string, std::string>{"in", "data.bin"}));
  EXPECT_EQ(parse_named_path("in=a=b"), (std::pair<std::string, std::string>{"in", "a=b"}));
  EXPECT_EQ(parse_named_path("in").error(), "expected NAME=PATH");
  EXPECT_EQ(parse_named_path("=path").error(), "expected non-empty NAME=PATH");
  EXPECT_EQ(parse_named_path("name=").error(), "expected non-empty NAME=PATH");
}

}  // namespace
}  // namespace zyr::cli
