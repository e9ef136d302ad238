/*
 * Checks overflow-aware arithmetic, SHA-256 and UTF-8 validation. The checked helpers return an
 * empty optional instead of a wrapped or truncated value. SHA-256 is compared against known
 * digests for empty input and "abc", with the incremental and one-shot forms giving the same
 * result. The UTF-8 checker's messages give the length of the bad sequence and the index where it
 * starts.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/checked.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"
#include "support/utf8.hpp"

namespace zyr {
namespace {

TEST(Checked, OverflowIsAnEmptyResult) {
  EXPECT_EQ(checked_add<std::uint32_t>(0xFFFFFFFF, 1), std::nullopt);
  EXPECT_EQ(checked_add<std::uint32_t>(0xFFFFFFFE, 1), 0xFFFFFFFFu);
  EXPECT_EQ(checked_sub<std::uint32_t>(0, 1), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 32), std::nullopt);
  // 2^32 is one past the largest uint32, and -1 is below zero; both casts are refused.
  EXPECT_EQ(checked_cast<std::uint32_t>(std::uint64_t{1} << 32), std::nullopt);
  EXPECT_EQ(checked_cast<std::uint32_t>(-1), std::nullopt);
  // 0xFFFFFFF1 rounded up to 16 would be 0x100000000, past the uint32 range; 17 rounds up to 32
  // without trouble.
  EXPECT_EQ(checked_align_up<std::uint32_t>(0xFFFFFFF1, 16), std::nullopt);
  EXPECT_EQ(checked_align_up<std::uint32_t>(17, 16), 32u);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  Sha256 incremental;
  // Splitting the input across two updates must give the same digest as hashing it in one call.
  incremental.update(bytes.first(1));
  incremental.update(bytes.subspan(1));
  EXPECT_EQ(incremental.finish(), sha256(bytes));
  EXPECT_EQ(hex_encode(sha256(bytes)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct Utf8Case {
  std::string_view bytes;
  const char* error;  // nullptr when valid
};

// Overlong forms, surrogates and code points above U+10FFFF are rejected at their first byte,
// reported as length 1. A sequence cut off at the end is "incomplete". A sequence whose
// continuation byte is ordinary text is invalid over the bytes before that text: 2 for E2 82
// followed by x.
TEST(Utf8, ValidationTable) {
  const Utf8Case cases[] = {
      {"", nullptr},
      {"plain ascii", nullptr},
      {"\xC3\xA9t\xC3\xA9", nullptr},
      {"\xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) {
    // check_utf8 returns no error for valid input, otherwise an error whose message names the
    // fault.
    const auto error = check_utf8(c.bytes);
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << c.bytes;
    } else {
      ASSERT_TRUE(error) << c.error;
      EXPECT_EQ(error->message(), c.error);
    }
  }
}

}  // namespace
}  // namespace zyr
