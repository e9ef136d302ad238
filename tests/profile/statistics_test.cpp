// The arithmetic rules of the query engine: union length, percentile rank,
// milliseconds.
#include "profile/statistics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zyr::profile {
namespace {

// Half-open intervals are merged before summing. In "unsorted and nested", [0, 15) absorbs [0, 10)
// and [30, 50) absorbs [35, 40), giving 15 + 20 = 35. Touching ends such as [0, 10) and [10, 20)
// merge without a gap.
TEST(UnionLength, Table) {
  const struct {
    const char* name;
    std::vector<Interval> intervals;
    std::uint64_t length;
  } cases[] = {
      {"empty", {}, 0},
      {"one", {{5, 9}}, 4},
      {"touching merge", {{0, 10}, {10, 20}}, 20},
      {"gap of one", {{0, 10}, {11, 20}}, 19},
      {"zero length adds nothing", {{0, 10}, {15, 15}, {3, 3}}, 10},
      {"unsorted and nested", {{30, 50}, {0, 15}, {0, 10}, {35, 40}}, 35},
      {"same start, shorter after longer", {{0, 20}, {0, 5}, {25, 30}}, 25},
      {"beyond 32 bits", {{0xFFFFFFF0ULL, 0x1FFFFFFE0ULL}}, 0xFFFFFFF0ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(union_length(c.intervals), c.length) << c.name;
}

TEST(Percentile, RankWithoutInterpolation) {
  const std::vector<std::uint32_t> four = {1, 2, 3, 4};
  std::vector<std::uint32_t> twenty;
  for (std::uint32_t i = 1; i <= 20; ++i) twenty.push_back(i * 10);
  // An empty list gives 0 rather than failing, and a single value is every percentile of itself.
  EXPECT_EQ(percentile({}, 50), 0u);
  EXPECT_EQ(percentile(four, 50), 2u);      // rank 1: the second smallest
  EXPECT_EQ(percentile(twenty, 95), 190u);  // rank 18: the nineteenth smallest
  EXPECT_EQ(percentile(std::vector<std::uint32_t>{7}, 50), 7u);
  EXPECT_EQ(percentile(std::vector<std::uint32_t>{7}, 95), 7u);
}

TEST(CyclesToMs, ClockZeroAndExactValues) {
  EXPECT_EQ(cycles_to_ms(35, 1000000), 0.035);
  EXPECT_EQ(cycles_to_ms(123, 0), 0.0);
  EXPECT_EQ(cycles_to_ms(0, 7), 0.0);
  const auto big = std::numeric_limits<std::uint64_t>::max();
  // The maximum cycle count at the maximum clock is exactly one second, or 1000 ms. The result
  // therefore cannot come from a 64-bit product of cycles and 1000, which would overflow here.
  EXPECT_EQ(cycles_to_ms(big, big), 1000.0);
}

}  // namespace
}  // namespace zyr::profile
