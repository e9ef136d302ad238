// The two orderings behind a group's summary, against a direct computation:
// PhaseRuns (records into runs of one phase, ordered by offset) on every
// path it chooses by the group's shape, and RankSelector (two ranks of an
// unsorted list) over value ranges that put many or few values in a bucket.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "profile/phase_runs.hpp"
#include "profile/rank_select.hpp"

namespace zyr::profile {
namespace {

// Offsets are offset_base | (random & offset_mask), so a mask of 0 makes every offset equal the
// base.
struct Shape {
  const char* name;
  std::size_t records;
  std::uint32_t phases;
  std::uint32_t offset_mask;  // which offset bits vary
  std::uint32_t offset_base;
};

// Records of one group with phases and offsets in random order.
std::vector<Record> group_of(const Shape& s, std::mt19937& random) {
  std::vector<Record> records;
  std::uniform_int_distribution<std::uint32_t> any;
  for (std::size_t i = 0; i < s.records; ++i) {
    records.push_back({any(random) % s.phases, s.offset_base | (any(random) & s.offset_mask), any(random) % 5000});
  }
  return records;
}

// Expected keys are grouped in a std::map, so runs must come in ascending phase order, one per
// phase that has records. Within a run only start order is checked. Both sides are then sorted, so
// records with equal starts may come in any order.
TEST(PhaseRuns, EveryPathGivesEachPhaseItsIntervalsByStart) {
  const Shape shapes[] = {
      {"empty", 0, 1, 0xFF, 0},
      {"one record", 1, 1, 0xFF, 0},
      {"few records, few phases", 300, 7, 0xFFFF, 0},
      {"few records, sorted runs", 300, 1, 0, 100},
      {"radix: offsets vary in the low digit only", 5000, 20, 0x7FF, 0x12345000},
      {"radix: low and top digits vary, middle constant", 9000, 50, 0xFFC007FF, 0},
      {"radix: every digit varies", 20000, 200, 0xFFFFFFFF, 0},
      {"radix: all offsets equal", 6000, 3, 0, 77},
      {"far more phases than records", 40, 100000, 0xFFFFFFFF, 0},
  };
  std::mt19937 random(7);
  // One PhaseRuns is reused across shapes, so a gather must not keep anything from the previous
  // group.
  PhaseRuns runs;
  for (const Shape& s : shapes) {
    const std::vector<Record> records = group_of(s, random);
    Records pool;
    Records::List list;
    for (const Record& r : records) pool.append(list, r);

    std::map<std::uint32_t, std::vector<std::uint64_t>> expected;
    std::vector<std::uint32_t> durations;
    for (const Record& r : records) {
      expected[r.phase].push_back(interval_key(r));
      durations.push_back(r.duration);
    }
    const std::uint32_t maximum = runs.gather(list, s.phases);
    // gather returns the largest duration, or 0 for an empty group.
    EXPECT_EQ(maximum, durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end())) << s.name;

    const auto keys = runs.keys();
    ASSERT_EQ(runs.run_ends().size(), expected.size()) << s.name;
    std::size_t begin = 0;
    auto phase = expected.begin();
    for (const std::size_t end : runs.run_ends()) {
      std::vector<std::uint64_t> run(keys.begin() + begin, keys.begin() + end);
      EXPECT_TRUE(std::is_sorted(run.begin(), run.end(), [](auto a, auto b) { return key_start(a) < key_start(b); }))
          << s.name << ", phase " << phase->first;
      std::sort(run.begin(), run.end());
      std::sort(phase->second.begin(), phase->second.end());
      EXPECT_EQ(run, phase->second) << s.name << ", phase " << phase->first;
      begin = end;
      ++phase;
    }
    // The last run end must equal the record count, so every record lands in exactly one run.
    EXPECT_EQ(begin, records.size()) << s.name;

    // Durations are compared as multisets; gather may reorder them.
    std::vector<std::uint32_t> gathered(runs.durations().begin(), runs.durations().end());
    std::sort(gathered.begin(), gathered.end());
    std::sort(durations.begin(), durations.end());
    EXPECT_EQ(gathered, durations) << s.name;
  }
}

TEST(RankSelector, TwoRanksAsASortWouldGive) {
  const struct {
    const char* name;
    std::size_t count;
    std::uint32_t bound;  // values below it (0: the full range)
  } cases[] = {
      {"one value", 1, 10},
      {"values below the bucket count: a bucket is a value", 10000, 2000},
      {"wide range", 10000, 0},
      {"narrow range, many per bucket", 10000, 4096},
      {"all equal", 500, 1},
      {"two values", 2, 0},
  };
  std::mt19937 random(11);
  RankSelector selector;
  for (const auto& c : cases) {
    std::vector<std::uint32_t> values(c.count);
    std::uniform_int_distribution<std::uint32_t> any;
    for (auto& v : values) v = c.bound == 0 ? any(random) : any(random) % c.bound;
    const std::vector<std::uint32_t> original = values;
    std::vector<std::uint32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = values.size();
    // The rank pairs are the 50th and 95th positions of n - 1, the two extremes, and both at the
    // top. For n = 1 every rank is 0.
    for (const auto& [lower, upper] : {std::pair{(n - 1) * 50 / 100, (n - 1) * 95 / 100}, std::pair{std::size_t{0}, n - 1},
                                       std::pair{n - 1, n - 1}}) {
      // The largest value is passed in. The test requires values to come back unchanged, so
      // selection must not reorder the caller's list.
      const auto got = selector.at_ranks(values, sorted.back(), lower, upper);
      EXPECT_EQ(got.lower, sorted[lower]) << c.name << ", rank " << lower;
      EXPECT_EQ(got.upper, sorted[upper]) << c.name << ", rank " << upper;
    }
    EXPECT_EQ(values, original) << c.name;
  }
}

}  // namespace
}  // namespace zyr::profile
