// The query engine on small reports built in code: the worked example with
// its exact numbers, the wrapping time axis, filters, group keys, ordering,
// limits and sample records.
#include "profile/query.hpp"

#include <gtest/gtest.h>

#include <map>

#include "profile/record_chunks.hpp"
#include "profile_fixtures.hpp"

namespace zyr::test {
namespace {

using profile::GroupBy;
using profile::GroupSummary;
using profile::Query;
using profile::QueryReport;
using profile::SortBy;
using profile::StepKind;

// Keeps the groups' report order, so comparing the result also checks how the groups were sorted.
std::vector<std::string> names(const QueryReport& r) {
  std::vector<std::string> out;
  for (const auto& g : r.groups) out.push_back(g.name);
  return out;
}

// A missing group adds a non-fatal failure and returns a static placeholder, so the caller gets a
// valid reference and the remaining checks still run.
const GroupSummary& group(const QueryReport& r, const std::string& name) {
  for (const auto& g : r.groups) {
    if (g.name == name) return g;
  }
  static const GroupSummary none{.name = "(not found)"};
  ADD_FAILURE() << "no group " << name;
  return none;
}

// The derived fields follow from the totals: mean 45 work / 3 samples = 15, average active tiles
// 45 work / 35 busy cycles, and 35 cycles at 1 MHz = 0.035 ms.
TEST(Query, WorkedExample) {
  const auto report = make_report(1000000, worked_example());
  const QueryReport r = profile::query(report, Query{});
  EXPECT_EQ(r.clock_hz, 1000000u);
  EXPECT_EQ(r.tile_count, 2u);
  EXPECT_EQ(r.sample_count, 3u);
  EXPECT_EQ(r.matched_sample_count, 3u);
  EXPECT_EQ(r.profile_span_cycles, 50u);
  EXPECT_EQ(r.profile_span_ms, 0.05);
  // No offset was given in the query, so none is reported back.
  EXPECT_FALSE(r.at_offset);
  EXPECT_TRUE(r.samples.empty());
  ASSERT_EQ(r.groups.size(), 1u);
  const GroupSummary expected{.name = "k",
                              .dimensions = {},
                              .sample_count = 3,
                              .tile_count = 2,
                              .phase_count = 1,
                              .phase_cycles = 35,
                              .phase_ms = 0.035,
                              .work_cycles = 45,
                              .average_active_tiles = 45.0 / 35.0,
                              .mean_cycles = 15.0,
                              .p50_cycles = 15,
                              .p95_cycles = 15,
                              .maximum_cycles = 20,
                              .first_offset = 0,
                              .last_offset = 50};
  EXPECT_EQ(r.groups[0], expected);
}

TEST(Query, EmptyReportAndClockZero) {
  // Comparing with a report that sets only clock_hz shows that every count and span is zero and
  // that there are no groups and no samples, even with a sample limit of 5.
  const QueryReport empty = profile::query(make_report(1000, {}), Query{.sample_limit = 5});
  EXPECT_EQ(empty, (QueryReport{.clock_hz = 1000}));

  // Tiles without samples count as entries but add no span.
  const auto report = make_report(0, {{1, {}}, {2, {{.start = 0, .end = 10}}}});
  const QueryReport r = profile::query(report, Query{});
  EXPECT_EQ(r.tile_count, 2u);
  EXPECT_EQ(r.profile_span_cycles, 10u);
  // With clock 0 the milliseconds are 0.0, while average active tiles is still 10 work / 10 busy =
  // 1.0.
  EXPECT_EQ(r.profile_span_ms, 0.0);
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].phase_ms, 0.0);
  EXPECT_EQ(r.groups[0].average_active_tiles, 1.0);
}

TEST(Query, WrappingCounter) {
  // The end counter wrapped: duration is end - start + 2^32.
  const auto wrapped = make_report(1, {{0, {{.start = 0xFFFFFFF0u, .end = 0x10}}}});
  const auto r = profile::query(wrapped, Query{});
  EXPECT_EQ(r.groups[0].work_cycles, 0x20u);
  EXPECT_EQ(r.groups[0].maximum_cycles, 0x20u);
  EXPECT_EQ(r.profile_span_cycles, 0x20u);

  // A later sample that starts before the first one lies near 2^32 on the axis.
  const auto early = make_report(1, {{0, {{.start = 1000, .end = 1010}, {.start = 500, .end = 510}}}});
  const auto e = profile::query(early, Query{.sample_limit = 1});
  EXPECT_EQ(e.profile_span_cycles, (1ULL << 32) - 500 + 10);
  EXPECT_EQ(e.groups[0].last_offset, (1ULL << 32) - 500 + 10);
  // The two 10-cycle intervals lie far apart on the axis, so their busy cycles add up to 20.
  EXPECT_EQ(e.groups[0].phase_cycles, 20u);
  ASSERT_EQ(e.samples.size(), 1u);
  EXPECT_EQ(e.samples[0].offset, 0u);  // equal durations: the smaller offset first

  // An end below the start on a wrapped axis is a duration of almost 2^32.
  const auto backwards = make_report(1, {{0, {{.start = 50, .end = 40}}}});
  const auto b = profile::query(backwards, Query{});
  EXPECT_EQ(b.groups[0].maximum_cycles, 0xFFFFFFF6u);
  EXPECT_EQ(b.groups[0].phase_cycles, 0xFFFFFFF6u);
}

// Busy cycles are the union of intervals per (phase, epoch), added up over those pairs;
// phase_count is the number of pairs.
TEST(Query, BusyTimeMergesPerPhaseAcrossTiles) {
  const struct {
    const char* name;
    std::vector<Tile> tiles;
    std::uint64_t phase_cycles;
    std::size_t phase_count;
  } cases[] = {
      {"touching", {{0, {{.start = 0, .end = 10}, {.start = 10, .end = 20}}}}, 20, 1},
      {"gapped", {{0, {{.start = 0, .end = 10}, {.start = 11, .end = 20}}}}, 19, 1},
      {"zero length", {{0, {{.start = 0, .end = 10}, {.start = 20, .end = 20}}}}, 10, 1},
      {"two tiles overlap on the common axis",
       {{0, {{.start = 100, .end = 110}}}, {1, {{.start = 5000, .end = 5020}}}},
       20,
       1},
      {"separate epochs add",
       {{0, {{.start = 0, .end = 10, .epoch = 0}}}, {1, {{.start = 0, .end = 10, .epoch = 1}}}},
       20,
       2},
  };
  // In each case every sample lands in the single default group. Touching gives 10 + 10 = 20 and
  // gapped gives 10 + 9 = 19, while the zero-length sample adds nothing. On two tiles, both
  // samples start at their tile's own offset 0, so the union is max(10, 20) = 20. In separate
  // epochs, each 10-cycle interval is merged on its own, giving 20 over 2 phases.
  for (const auto& c : cases) {
    const auto r = profile::query(make_report(1, c.tiles), Query{});
    ASSERT_EQ(r.groups.size(), 1u) << c.name;
    EXPECT_EQ(r.groups[0].phase_cycles, c.phase_cycles) << c.name;
    EXPECT_EQ(r.groups[0].phase_count, c.phase_count) << c.name;
  }
}

// A small report where every filter and key has something to tell apart.
std::vector<Tile> mixed() {
  // Tile 4 comes before tile 2 in the report. The kernels include both an empty name and the
  // literal "(no kernel)", one sample has a repeated "layer" entry, and one has a metadata entry
  // with an empty name.
  return {
      {4,
       {{.start = 0,
         .end = 9,
         .kernel = "gemm",
         .operation = "MatMul/fwd",
         .phase = 3,
         .epoch = 0,
         .metadata = {{"layer", "fc1"}, {"dtype", "f16"}}},
        {.start = 10,
         .end = 15,
         .kernel = "",
         .operation = "exchange",
         .phase = 3,
         .epoch = 1,
         .kind = StepKind::Exchange,
         .metadata = {{"", "anon"}}},
        {.start = 20,
         .end = 22,
         .kernel = "conv",
         .operation = "conv/fwd",
         .phase = 4,
         .epoch = 0,
         .metadata = {{"layer", "c1"}, {"layer", "c2"}}}}},
      {2,
       {{.start = 100,
         .end = 109,
         .kernel = "(no kernel)",
         .operation = "matmul",
         .phase = 3,
         .epoch = 0,
         .kind = StepKind::Idle,
         .metadata = {{"dtype", "f32"}, {"layer", "(missing)"}}},
        {.start = 120,
         .end = 125,
         .kernel = "gemm",
         .operation = "",
         .phase = 3,
         .epoch = 1,
         .kind = StepKind::Synchronization}}},
  };
}

// Samples that set no kind count as compute, which is why the kind filter finds the two unset ones
// on tile 4.
TEST(Query, Filters) {
  const auto report = make_report(1, mixed());
  const struct {
    const char* name;
    Query query;
    std::size_t matched;
  } cases[] = {
      {"none", Query{}, 5},
      {"kind", Query{.kind = StepKind::Compute}, 2},
      {"kernel exact", Query{.kernel = "gemm"}, 2},
      {"kernel empty matches only empty", Query{.kernel = ""}, 1},
      {"operation contains is case-sensitive", Query{.operation_contains = "MatMul"}, 1},
      {"empty operation text is in every name", Query{.operation_contains = ""}, 5},
      {"tiles", Query{.tiles = {2, 99}}, 2},
      {"phases ignore the epoch", Query{.phases = {3}}, 4},
      {"at offset: start is in", Query{.at_offset = 10}, 1},
      {"at offset: inside", Query{.at_offset = 8}, 2},
      {"at offset: end is out", Query{.at_offset = 9}, 0},
      {"metadata name only", Query{.metadata = {{"dtype", std::nullopt}}}, 2},
      {"metadata name and value on one entry", Query{.metadata = {{"dtype", "f32"}}}, 1},
      {"metadata pair split over entries", Query{.metadata = {{"layer", "f16"}}}, 0},
      {"metadata all filters", Query{.metadata = {{"layer", "c2"}, {"layer", "c1"}}}, 1},
      {"every filter", Query{.kind = StepKind::Compute, .kernel = "gemm", .tiles = {4}, .phases = {3}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile::query(report, c.query).matched_sample_count, c.matched) << c.name;
  }
}

// [5,5) is empty and holds no offset, so at offset 0 only [5,6), which starts at offset 0 on this
// tile, matches.
TEST(Query, ZeroDurationNeverRunsAtAnOffset) {
  const auto report = make_report(1, {{0, {{.start = 5, .end = 5}, {.start = 5, .end = 6}}}});
  EXPECT_EQ(profile::query(report, Query{.at_offset = 0}).matched_sample_count, 1u);
  EXPECT_EQ(profile::query(report, Query{.at_offset = 1}).matched_sample_count, 0u);
  // The requested offset is echoed back even when no sample matches it.
  EXPECT_EQ(profile::query(report, Query{.at_offset = 1}).at_offset, 1u);
}

// Under the metadata key "layer", the first entry decides: gemm gives fc1 and conv gives c1. The
// exchange and the last tile 2 sample have no layer, and tile 2's first sample holds the literal
// "(missing)", so that group has 3 samples.
TEST(Query, GroupKeys) {
  const auto report = make_report(1, mixed());
  using Dims = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Query query;
    std::vector<std::string> groups;  // sorted by name
    std::string probe;
    Dims dimensions;
    std::size_t probe_samples;
  } cases[] = {
      {"kind", Query{.group_by = GroupBy::Kind}, {"compute", "exchange", "idle", "synchronization"}, "compute", {}, 2},
      // An empty kernel and one named "(no kernel)" are one group.
      {"kernel", Query{.group_by = GroupBy::Kernel}, {"(no kernel)", "conv", "gemm"}, "(no kernel)", {}, 2},
      {"operation",
       Query{.group_by = GroupBy::Operation},
       {"", "MatMul/fwd", "conv/fwd", "exchange", "matmul"},
       "",
       {},
       1},
      {"phase",
       Query{.group_by = GroupBy::Phase},
       {"phase 3/0", "phase 3/1", "phase 4/0"},
       "phase 3/1",
       {{"epoch", "1"}, {"phase", "3"}},
       2},
      {"tile", Query{.group_by = GroupBy::Tile}, {"tile 2", "tile 4"}, "tile 4", {{"physicalTile", "4"}}, 3},
      // The first entry named "layer" decides; a literal "(missing)" joins the missing.
      {"metadata",
       Query{.group_by = GroupBy::Metadata, .metadata_key = "layer"},
       {"(missing)", "c1", "fc1"},
       "(missing)",
       {{"metadataKey", "layer"}, {"metadataValue", "(missing)"}},
       3},
      // Without a key, the entry with the empty name is used.
      {"metadata without key",
       Query{.group_by = GroupBy::Metadata},
       {"(missing)", "anon"},
       "anon",
       {{"metadataKey", ""}, {"metadataValue", "anon"}},
       1},
  };
  for (const auto& c : cases) {
    Query q = c.query;
    // Sorting by name makes the order fixed, so it can be compared with the alphabetical lists in
    // the table.
    q.sort_by = SortBy::Name;
    const auto r = profile::query(report, q);
    EXPECT_EQ(names(r), c.groups) << c.name;
    const auto& g = group(r, c.probe);
    EXPECT_EQ(g.dimensions, c.dimensions) << c.name;
    EXPECT_EQ(g.sample_count, c.probe_samples) << c.name;
  }
}

// tile_count 3 counts every entry, including the empty tile 6. The two entries for tile 5 share
// one axis starting at offset 0, so the busy time is the union of [0,4) and [0,6), which is 6.
TEST(Query, TileCountsDistinctTilesAndEntries) {
  // Two entries for tile 5: the report counts entries, groups count tiles.
  const auto report = make_report(1, {{5, {{.start = 0, .end = 4}}}, {5, {{.start = 0, .end = 6}}}, {6, {}}});
  const auto r = profile::query(report, Query{.group_by = GroupBy::Tile});
  EXPECT_EQ(r.tile_count, 3u);
  ASSERT_EQ(names(r), std::vector<std::string>{"tile 5"});
  EXPECT_EQ(r.groups[0].tile_count, 1u);
  EXPECT_EQ(r.groups[0].sample_count, 2u);
  EXPECT_EQ(r.groups[0].phase_cycles, 6u);
}

// Percentiles take index (n - 1) * p / 100 of the sorted durations. With 10, 20, 30, 40, p50 is
// index 3 * 50 / 100 = 1 (20) and p95 is index 2 (30). The mean is 100 / 4 = 25.
TEST(Query, PercentilesOfTheGroup) {
  std::vector<Sample> samples;
  for (std::uint32_t d : {40u, 10u, 30u, 20u}) samples.push_back({.start = 0, .end = d});
  auto r = profile::query(make_report(1, {{0, samples}}), Query{});
  EXPECT_EQ(r.groups[0].p50_cycles, 20u);
  EXPECT_EQ(r.groups[0].p95_cycles, 30u);
  EXPECT_EQ(r.groups[0].maximum_cycles, 40u);
  EXPECT_EQ(r.groups[0].mean_cycles, 25.0);

  samples.clear();
  // For durations 1..20, p50 is index 19 * 50 / 100 = 9 (value 10) and p95 is index 18 (value 19).
  for (std::uint32_t d = 20; d >= 1; --d) samples.push_back({.start = 0, .end = d});
  r = profile::query(make_report(1, {{0, samples}}), Query{});
  EXPECT_EQ(r.groups[0].p50_cycles, 10u);
  EXPECT_EQ(r.groups[0].p95_cycles, 19u);
}

// Three groups whose orders differ by every criterion.
std::vector<Tile> ordered() {
  return {{0,
           {{.start = 0, .end = 10, .kernel = "b"},   // b: busy 10, work 10, max 10, 1 sample, first 0
            {.start = 0, .end = 12, .kernel = "c"},   // c: busy 12, work 12, max 12, 1 sample, first 0
            {.start = 20, .end = 21, .kernel = "a"},  // a: busy 1, work 2, max 1, 2 samples, first 20
            {.start = 20, .end = 21, .kernel = "a"},
            {.start = 30, .end = 36, .kernel = "d"},  // d: busy 7, work 7, max 6, 2 samples, first 30
            {.start = 40, .end = 41, .kernel = "d"}}}};
}

// By sample count, a and d tie at 2 and a goes first by its smaller first offset of 20; b and c
// tie at 1 with first offset 0 and fall back to their names.
TEST(Query, GroupOrderAndLimits) {
  const auto report = make_report(1, ordered());
  const struct {
    SortBy sort_by;
    std::vector<std::string> order;
  } cases[] = {
      {SortBy::PhaseCycles, {"c", "b", "d", "a"}},
      {SortBy::WorkCycles, {"c", "b", "d", "a"}},
      {SortBy::MaximumCycles, {"c", "b", "d", "a"}},
      {SortBy::Samples, {"a", "d", "b", "c"}},  // ties: smaller first offset, then name
      {SortBy::Name, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(profile::query(report, Query{.sort_by = c.sort_by})), c.order);
  }
  // The group limit truncates the sorted list: 0 keeps none, 2 keeps the head of the default
  // order, and a limit above the group count keeps all 4.
  EXPECT_EQ(profile::query(report, Query{.limit = 0}).groups.size(), 0u);
  EXPECT_EQ(names(profile::query(report, Query{.limit = 2})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(profile::query(report, Query{.limit = 99}).groups.size(), 4u);
}

TEST(Query, EqualKeysFallBackToFirstOffsetThenName) {
  const auto report = make_report(1, {{0,
                                       {{.start = 0, .end = 5, .kernel = "z"},
                                        {.start = 5, .end = 10, .kernel = "y"},
                                        {.start = 10, .end = 15, .kernel = "x"}}},
                                      {1, {{.start = 0, .end = 5, .kernel = "w"}}}});
  // All four groups have 5 busy cycles. w and z both start at offset 0 on their tiles, so the name
  // puts w first; y (offset 5) and x (offset 10) then follow by offset, against their name order.
  EXPECT_EQ(names(profile::query(report, Query{})), (std::vector<std::string>{"w", "z", "y", "x"}));
}

// Records go by duration (longest first), then by smaller tile number, so tile 2's 9-cycle sample
// precedes tile 4's sample with the same duration.
TEST(Query, SampleRecordsLongestFirst) {
  const auto report = make_report(
      1, {{4, {{.start = 0, .end = 9, .kernel = "g", .phase = 2, .epoch = 1, .metadata = {{"n", "v"}, {"n", "w"}}}}},
          {2, {{.start = 0, .end = 9}, {.start = 10, .end = 15}}}});
  auto r = profile::query(report, Query{.sample_limit = 2});
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.samples[0].physical_tile, 2u);
  EXPECT_EQ(r.samples[0].duration, 9u);
  // The unset kind and operation appear as "compute" and "op", and repeated metadata entries are
  // listed in their original order.
  const profile::SampleRecord second{.physical_tile = 4,
                                     .offset = 0,
                                     .duration = 9,
                                     .phase = 2,
                                     .epoch = 1,
                                     .kind = "compute",
                                     .operation = "op",
                                     .kernel = "g",
                                     .metadata = {{"n", "v"}, {"n", "w"}}};
  EXPECT_EQ(r.samples[1], second);
  // A limit above the number of matches lists all 3; a filter that matches nothing lists none.
  EXPECT_EQ(profile::query(report, Query{.sample_limit = 10}).samples.size(), 3u);
  EXPECT_TRUE(profile::query(report, Query{.kind = StepKind::Idle, .sample_limit = 10}).samples.empty());
}

// Equal duration, tile and offset: the order of the report decides.
TEST(Query, SampleRecordTiesKeepReportOrder) {
  // Each entry's offsets count from its own first start, so both samples are at offset 0 on tile 3
  // with duration 4 and tie on every key.
  const auto report = make_report(
      1, {{3, {{.start = 0, .end = 4, .operation = "first"}}}, {3, {{.start = 8, .end = 12, .operation = "second"}}}});
  const auto r = profile::query(report, Query{.sample_limit = 2});
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.samples[0].operation, "first");
  EXPECT_EQ(r.samples[1].operation, "second");
}

// Any limit lists exactly the head of a stable sort of all matching samples.
TEST(Query, SampleRecordsAreTheHeadOfAStableSort) {
  std::vector<Tile> tiles;
  struct Expected {
    std::uint32_t duration, tile;
    std::uint64_t offset;
    std::string operation;
  };
  std::vector<Expected> all;
  for (std::uint32_t t = 0; t < 5; ++t) {
    Tile tile{(t * 3) % 4, {}};  // tile numbers repeat over entries
    for (std::uint32_t i = 0; i < 40; ++i) {
      const std::uint32_t start = (i * 13) % 17 * 4, duration = (i * 7 + t) % 5;
      const std::string op = std::to_string(t) + "/" + std::to_string(i);
      tile.samples.push_back({.start = start, .end = start + duration, .operation = op});
      // The first sample of every entry starts at (0 * 13) % 17 * 4 = 0, so each offset equals its
      // start.
      all.push_back({duration, tile.physical_tile, start - tile.samples.front().start, op});
    }
    tiles.push_back(std::move(tile));
  }
  // A stable sort keeps the report order among full ties, which is the order the query must
  // reproduce.
  std::stable_sort(all.begin(), all.end(), [](const Expected& a, const Expected& b) {
    if (a.duration != b.duration) return a.duration > b.duration;
    if (a.tile != b.tile) return a.tile < b.tile;
    return a.offset < b.offset;
  });
  const auto report = make_report(1, tiles);
  for (std::size_t limit : {1u, 7u, 64u, 200u, 1000u}) {
    const auto r = profile::query(report, Query{.sample_limit = limit});
    ASSERT_EQ(r.samples.size(), std::min<std::size_t>(limit, all.size()));
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
      EXPECT_EQ(r.samples[i].operation, all[i].operation) << limit << " " << i;
      EXPECT_EQ(r.samples[i].offset, all[i].offset);
    }
  }
}

// Groups are found by name whichever order the texts were first met in.
TEST(Query, ManyGroupsAndPhases) {
  std::vector<Tile> tiles;
  for (std::uint32_t t = 0; t < 6; ++t) {
    Tile tile{t, {}};
    for (std::uint32_t i = 0; i < 200; ++i) {
      tile.samples.push_back({.start = i * 10,
                              .end = i * 10 + 1 + (i * 7 + t) % 9,
                              .kernel = "k" + std::to_string((i * 13 + t) % 17),
                              .phase = i % 23,
                              .epoch = i % 3});
    }
    tiles.push_back(std::move(tile));
  }
  const auto report = make_report(1, tiles);
  const auto r = profile::query(report, Query{.group_by = GroupBy::Kernel});
  ASSERT_EQ(r.groups.size(), 17u);
  std::size_t samples = 0;
  std::uint64_t work = 0;
  for (const auto& g : r.groups) {
    samples += g.sample_count;
    work += g.work_cycles;
    // Each sample is alone in its window of 10 cycles on every tile, so the
    // busy time is at most the work and at least the longest sample.
    EXPECT_LE(g.phase_cycles, g.work_cycles);
    EXPECT_GE(g.phase_cycles, g.maximum_cycles);
  }
  // Each sample belongs to exactly one group, so the counts add up to 6 * 200, and the work totals
  // match whichever way the samples are grouped.
  EXPECT_EQ(samples, 1200u);
  const auto by_phase = profile::query(report, Query{.group_by = GroupBy::Phase});
  std::uint64_t work_by_phase = 0;
  for (const auto& g : by_phase.groups) work_by_phase += g.work_cycles;
  EXPECT_EQ(work_by_phase, work);
  EXPECT_EQ(by_phase.groups.size(), 69u);
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// Groups of thousands of records (several of the query's record chunks)
// against a direct computation: busy time as the union per (phase, epoch)
// of sorted intervals, percentiles and maximum from the sorted durations.
// The query that owns its report, freeing tiles as it goes, answers the same.
TEST(Query, LargeGroupsMatchADirectComputation) {
  std::vector<Tile> tiles;
  std::uint32_t seed = 12345;
  // A linear congruential step that drops the low 8 bits before taking the remainder.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (std::uint32_t t = 0; t < 3; ++t) {
    Tile tile{t, {}};
    std::uint32_t cycle = 0;
    for (std::uint32_t i = 0; i < 2500; ++i) {
      // Each start lies up to 49 cycles past the cursor and the cursor moves up to 199 past the
      // start, so samples of up to 399 cycles overlap, and 2500 steps stay far below 2^32. Phases
      // i / 700 run from 0 to 3, and the kinds are the first two enum values.
      const std::uint32_t start = cycle + next(50);
      const std::uint32_t end = start + next(400);
      tile.samples.push_back(
          {.start = start, .end = end, .phase = i / 700, .epoch = next(2), .kind = static_cast<StepKind>(next(2))});
      cycle = start + next(200);
    }
    tiles.push_back(std::move(tile));
  }
  struct Expected {
    std::uint64_t busy = 0, work = 0;
    std::uint32_t p50 = 0, p95 = 0, maximum = 0;
    std::size_t samples = 0;
  };
  std::map<std::string, Expected> expected;
  std::map<std::string, std::vector<std::uint32_t>> durations;
  std::map<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>,
           std::vector<std::pair<std::uint64_t, std::uint64_t>>>
      intervals;
  for (const auto& tile : tiles) {
    // The same per-tile origin as the query: each offset counts from the tile's first start.
    const std::uint32_t base = tile.samples.front().start;
    for (const auto& s : tile.samples) {
      const std::string name(profile::kind_name(s.kind));
      const std::uint64_t offset = s.start - base, duration = s.end - s.start;
      durations[name].push_back(static_cast<std::uint32_t>(duration));
      intervals[{name, {s.phase, s.epoch}}].push_back({offset, offset + duration});
      expected[name].work += duration;
    }
  }
  for (auto& [key, list] : intervals) {
    std::sort(list.begin(), list.end());
    std::uint64_t covered = 0, reach = 0;
    for (const auto& [start, end] : list) {
      // Only the part beyond the furthest end so far is counted; for example, [0,10) adds 10 and
      // then [5,12) adds 12 - 10 = 2.
      if (end > std::max(start, reach)) covered += end - std::max(start, reach);
      reach = std::max(reach, end);
    }
    expected[key.first].busy += covered;
  }
  for (auto& [name, d] : durations) {
    std::sort(d.begin(), d.end());
    // The same index rule as the query's percentiles.
    expected[name].p50 = d[(d.size() - 1) * 50 / 100];
    expected[name].p95 = d[(d.size() - 1) * 95 / 100];
    expected[name].maximum = d.back();
    expected[name].samples = d.size();
  }

  const auto report = make_report(1000, tiles);
  const QueryReport r = profile::query(report, Query{.group_by = GroupBy::Kind});
  ASSERT_EQ(r.groups.size(), expected.size());
  for (const GroupSummary& g : r.groups) {
    const Expected& e = expected.at(g.name);
    // Each group must fill more than two chunks, so the code path that spans chunks is really
    // used.
    EXPECT_GT(g.sample_count, 2 * profile::RecordChunks<int>::kChunk) << g.name;
    EXPECT_EQ(g.sample_count, e.samples) << g.name;
    EXPECT_EQ(g.phase_cycles, e.busy) << g.name;
    EXPECT_EQ(g.work_cycles, e.work) << g.name;
    EXPECT_EQ(g.p50_cycles, e.p50) << g.name;
    EXPECT_EQ(g.p95_cycles, e.p95) << g.name;
    EXPECT_EQ(g.maximum_cycles, e.maximum) << g.name;
  }

  // The query reads the encoded bytes itself and must give a result equal to the query on the
  // report held in memory.
  const auto while_reading = profile::query(encode(profile_text(1000, tiles)), Query{.group_by = GroupBy::Kind});
  ASSERT_TRUE(while_reading);
  EXPECT_EQ(*while_reading, r);
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// A small group among many phase numbers (the query then orders its records
// by a comparison sort rather than counting): intervals that overlap in time
// but not in phase still add up.
TEST(Query, SmallGroupAmongManyPhasesKeepsPhasesApart) {
  Tile busy{0, {}};
  // Tile 0 gives 100 distinct phases, while the idle group has only two samples.
  for (std::uint32_t p = 0; p < 100; ++p) busy.samples.push_back({.start = p * 10, .end = p * 10 + 5, .phase = p});
  const auto report = make_report(1, {busy,
                                      {1, {{.start = 0, .end = 10, .phase = 0, .kind = StepKind::Idle}}},
                                      {2, {{.start = 0, .end = 10, .phase = 1, .kind = StepKind::Idle}}}});
  const QueryReport r = profile::query(report, Query{.group_by = GroupBy::Kind});
  const auto idle =
      std::find_if(r.groups.begin(), r.groups.end(), [](const GroupSummary& g) { return g.name == "idle"; });
  ASSERT_NE(idle, r.groups.end());
  EXPECT_EQ(idle->phase_count, 2u);
  // Both idle samples cover [0,10) on their own tiles but lie in phases 0 and 1, so they are
  // merged separately and add up to 10 + 10 = 20.
  EXPECT_EQ(idle->phase_cycles, 20u);
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// Querying while reading sees each tile once, with only the texts read so
// far: texts first met in a later tile, filters and groups that depend on
// them, and the listing of samples must all come out as from the whole
// report; a report that fails in a later tile fails with the reader's error.
TEST(Query, WhileReadingGivesTheAnswerOfTheWholeReport) {
  std::vector<Tile> tiles = mixed();
  // Tile 9 brings texts not seen in earlier tiles ("late", "late/op", layer "late"), and the empty
  // entry for tile 2 repeats a tile number.
  tiles.push_back({9, {{.start = 5, .end = 50, .kernel = "late", .operation = "late/op", .phase = 7,
                        .metadata = {{"layer", "late"}, {"dtype", "f16"}}},
                       {.start = 60, .end = 61, .kernel = "gemm", .operation = "exchange", .phase = 3}}});
  tiles.push_back({2, {}});
  const auto bytes = encode(profile_text(1000, tiles));
  const struct {
    const char* name;
    Query query;
  } cases[] = {
      {"default", Query{}},
      {"kind", Query{.group_by = GroupBy::Kind, .sample_limit = 3}},
      {"operation", Query{.group_by = GroupBy::Operation, .sort_by = SortBy::Name}},
      {"phase", Query{.group_by = GroupBy::Phase}},
      {"tile", Query{.group_by = GroupBy::Tile, .sample_limit = 100}},
      {"metadata", Query{.group_by = GroupBy::Metadata, .metadata_key = "layer"}},
      {"kernel filter on a late text", Query{.kernel = "late", .sample_limit = 5}},
      {"operation filter", Query{.operation_contains = "fwd"}},
      {"metadata filter on a late value", Query{.metadata = {{"layer", "late"}}}},
      {"metadata name filter", Query{.group_by = GroupBy::Kind, .metadata = {{"dtype", std::nullopt}}}},
      {"tiles and phases", Query{.tiles = {4, 9}, .phases = {3}, .limit = 1}},
  };
  const auto whole = profile::ProfileReport::read(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(whole);
  for (const auto& c : cases) {
    const auto reading = profile::query(std::span<const std::uint8_t>(bytes), c.query);
    ASSERT_TRUE(reading) << c.name;
    // For each query, the answer from reading must equal the answer on the fully read report.
    EXPECT_EQ(*reading, profile::query(*whole, c.query)) << c.name;
  }

  auto broken = tiles;
  // Index 2 is tile 9, the third entry; its enum value of 6 must make the reading query fail with
  // the reader's own message.
  broken[2].samples[1].kind = static_cast<StepKind>(6);
  const auto failed = profile::query(encode(profile_text(1000, broken)), Query{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "unknown schema enum value: 6");

  // An encoded report with no tiles must give the same answer as an empty report built in memory.
  const auto empty = profile::query(encode(profile_text(1000, {})), Query{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, profile::query(make_report(1000, {}), Query{}));
}

}  // namespace
}  // namespace zyr::test
