// apply_relocation: each Tessaron type's encoding, its accept/refuse pair
// with the exact "unrepresentable" text, value checks before location
// checks, and the image bounds.
#include <gtest/gtest.h>

#include "elf/link.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using test::words;

// One relocation: type and value are applied at offset into before, and the image must then equal
// after, or stay unchanged with error as the message.
struct Case {
  const char* name;
  std::uint32_t type;
  std::uint64_t value;
  std::vector<std::uint8_t> before;  // the image
  std::size_t offset;
  std::vector<std::uint8_t> after;  // empty when `error` is set
  std::string error = {};
};

// The base from which types 6 and 9 measure their values; a value below it is refused.
constexpr std::uint32_t kBase = 0x4c000;

// The refusal for a value that a type cannot encode. hex is the number reported, which for scaled
// types is the quotient rather than the raw value: type 14 with 0x80000 reports 0x80000 / 8 =
// 10000.
std::string unrepresentable(std::uint32_t type, const char* hex) {
  return "link error: unrepresentable relocation type " + std::to_string(type) + " value 0x" + hex;
}

class ApplyRelocation : public ::testing::TestWithParam<Case> {};

// The checks come in a fixed order. An unknown type is reported even at offset 99, and within a
// known type the value is checked before the location: T3ValueBeforeLocation fails on its value
// although offset 2 is also out of range. Type 0 writes nothing and passes at any offset, and a
// type 1 byte placed past the end is reported as unrepresentable rather than outside.
TEST_P(ApplyRelocation, EncodesOrRefuses) {
  const Case& c = GetParam();
  auto image = c.before;
  const auto result = apply_relocation(image, c.offset, c.type, c.value, kBase);
  if (c.error.empty()) {
    ASSERT_TRUE(result) << result.error().message();
    // Stores are little-endian and keep the bytes around the field: type 2 at offset 1 of
    // 0x11111111 gives 11 ef be 11.
    EXPECT_EQ(image, c.after);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ElfError::Kind::Link);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(image, c.before) << "nothing is written on failure";
  }
}

// The refusal for a value that fits its field while the field does not fit the image, as with a
// type 5 eight-byte field at offset 4 of an 8-byte image.
const std::string kOutside = "link error: relocation outside section";

// Worked encodings. Type 6 stores (value - base) / 4 in the low halfword: 0x4c100 gives 0x40 with
// the upper 0xffff kept, and base + 0x3fffc gives 0xffff, the largest. Type 7 puts value / 4 into
// 18 bits, so 0x4c010 gives 0x13004. Type 8 puts value / 4 into 19 bits. Type 9 splits (value -
// base) / 4 = 0x4001 into bits 0-11 and 16-19, giving 0x00040001. Types 14, 15 and 16 divide by 8,
// 16 and 32 into a halfword. Type 17 fills 21 bits.
INSTANTIATE_TEST_SUITE_P(
    Types, ApplyRelocation,
    ::testing::Values(Case{"T0NeverFails", 0, ~0ull, words({7, 7}), 100, words({7, 7})},
                      Case{"T1Byte", 1, 0xff, words({0, 0}), 5, {0, 0, 0, 0, 0, 0xff, 0, 0}},
                      Case{"T1TooLarge", 1, 0x100, words({0, 0}), 0, {}, unrepresentable(1, "100")},
                      Case{"T1OutsideIsUnrepresentable", 1, 5, words({0, 0}), 8, {}, unrepresentable(1, "5")},
                      Case{"T2Halfword", 2, 0xbeef, words({0x11111111}), 1, {0x11, 0xef, 0xbe, 0x11}},
                      Case{"T2TooLarge", 2, 0x10000, words({0}), 0, {}, unrepresentable(2, "10000")},
                      Case{"T2Outside", 2, 1, words({0}), 3, {}, kOutside},
                      Case{"T3KeepsUpperBits", 3, 0xfffff, words({0xfff00000}), 0, words({0xffffffff})},
                      Case{"T3TooLarge", 3, 0x100000, words({0xfff00000}), 0, {}, unrepresentable(3, "100000")},
                      Case{"T3ValueBeforeLocation", 3, 0x100000, words({0}), 2, {}, unrepresentable(3, "100000")},
                      Case{"T3Outside", 3, 1, words({0}), 1, {}, kOutside},
                      Case{"T4Word", 4, 0xffffffff, words({0, 0}), 4, words({0, 0xffffffff})},
                      Case{"T4TooLarge", 4, 0x100000000, words({0}), 0, {}, unrepresentable(4, "100000000")},
                      Case{"T4Outside", 4, 1, words({0, 0}), 6, {}, kOutside},
                      Case{"T5EightBytes", 5, 0x0102030405060708, words({0, 0}), 0, words({0x05060708, 0x01020304})},
                      Case{"T5FourBeforeTheEnd", 5, 1, words({0, 0}), 4, {}, kOutside},
                      Case{"T6RelativeToBase", 6, 0x4c100, words({0xffffffff}), 0, {0x40, 0x00, 0xff, 0xff}},
                      Case{"T6BelowBase", 6, 0x4bffc, words({0}), 0, {}, unrepresentable(6, "4bffc")},
                      Case{"T6Misaligned", 6, 0x4c102, words({0}), 0, {}, unrepresentable(6, "102")},
                      Case{"T6TooFar", 6, kBase + 0x40000, words({0}), 0, {}, unrepresentable(6, "10000")},
                      Case{"T6Largest", 6, kBase + 0x3fffc, words({0}), 0, {0xff, 0xff, 0, 0}},
                      Case{"T7WordAddress", 7, 0x4c010, words({0xfffc0000}), 0, words({0xfffc0000 | 0x13004})},
                      Case{"T7Misaligned", 7, 0x4c012, words({0}), 0, {}, unrepresentable(7, "4c012")},
                      Case{"T7TooLarge", 7, 1u << 20, words({0}), 0, {}, unrepresentable(7, "40000")},
                      Case{"T8NineteenBits", 8, 1u << 20, words({0xfff80000}), 0, words({0xfff80000 | (1u << 18)})},
                      Case{"T8TooLarge", 8, 1u << 21, words({0}), 0, {}, unrepresentable(8, "80000")},
                      Case{"T8Misaligned", 8, 2, words({0}), 0, {}, unrepresentable(8, "2")},
                      Case{"T9SplitField", 9, 0x5c004, words({0xffffffff}), 0, words({0xfff4f001})},
                      Case{"T9SplitFieldClearWord", 9, 0x5c004, words({0}), 0, words({0x00040001})},
                      Case{"T9MisalignedFirst", 9, 0x4bffe, words({0}), 0, {}, unrepresentable(9, "4bffe")},
                      Case{"T9BelowBase", 9, 0x4bffc, words({0}), 0, {}, unrepresentable(9, "4bffc")},
                      Case{"T9TooFar", 9, kBase + 0x40000, words({0}), 0, {}, unrepresentable(9, "10000")},
                      Case{"T10Unknown", 10, 0, words({0}), 0, {}, "link error: unknown Tessaron relocation 10"},
                      Case{"T11Unknown", 11, ~0ull, words({0}), 99, {}, "link error: unknown Tessaron relocation 11"},
                      Case{"T12Unknown", 12, 0, words({0}), 0, {}, "link error: unknown Tessaron relocation 12"},
                      Case{"T13Unknown", 13, 0, words({0}), 0, {}, "link error: unknown Tessaron relocation 13"},
                      Case{"T14ByEight", 14, 0x40, words({0}), 0, {8, 0, 0, 0}},
                      Case{"T14Misaligned", 14, 0x44, words({0}), 0, {}, unrepresentable(14, "44")},
                      Case{"T14TooLarge", 14, 0x80000, words({0}), 0, {}, unrepresentable(14, "10000")},
                      Case{"T15BySixteen", 15, 0x40, words({0}), 2, {0, 0, 4, 0}},
                      Case{"T15Misaligned", 15, 0x48, words({0}), 0, {}, unrepresentable(15, "48")},
                      Case{"T16ByThirtyTwo", 16, 0x40, words({0xffffffff}), 0, {2, 0, 0xff, 0xff}},
                      Case{"T16Misaligned", 16, 0x50, words({0}), 0, {}, unrepresentable(16, "50")},
                      Case{"T16TooLarge", 16, 0x200000, words({0}), 0, {}, unrepresentable(16, "10000")},
                      Case{"T17TwentyOneBits", 17, 0x1fffff, words({0xffe00000}), 0, words({0xffffffff})},
                      Case{"T17TooLarge", 17, 0x200000, words({0}), 0, {}, unrepresentable(17, "200000")},
                      Case{"T18Unknown", 18, 0, words({0}), 0, {}, "link error: unknown Tessaron relocation 18"},
                      Case{"T255Unknown", 255, 0, words({0}), 0, {}, "link error: unknown Tessaron relocation 255"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyr::elf
