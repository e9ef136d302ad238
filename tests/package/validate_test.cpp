// Application::validate: every rule's message, and which rule wins when
// several are broken.
#include <functional>

#include "package_fixtures.hpp"

namespace zyr::package::test {
namespace {

// Same global quiet-log environment as the other test files.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Reads back the fixture package. EXPECT_TRUE is used because ASSERT_* only works in functions
// returning void.
Application base_application() {
  auto app = read_package(base_builder().build());
  EXPECT_TRUE(app) << outcome(app);
  return std::move(*app);
}

// name labels failures. change edits a fresh valid application. message is the text expected after
// "invalid package: ".
struct Case {
  const char* name;
  std::function<void(Application&)> change;
  const char* message;  // "ok" when the change keeps the application valid
};

// One breaker per rule, in rule order, chosen so that any two of them touch
// different values and the earlier rule is met first whichever is applied.
const std::vector<Case>& breakers() {
  // Built once on first call. The edits can be read from the values: offset 6 is not 4-aligned,
  // 0xFFFFFFF0 + 32 passes 2^32, a size of 2^32 does not fit in 32 bits, and 4093 + 4 runs past a
  // 4096-byte page. An output batch end of {1} covers 1 of 2 slices. The empty-name message ends
  // in a space because the name itself is empty.
  static const std::vector<Case> cases = {
      {"no tiles", [](Application& a) { a.tiles.clear(); }, "application has no tiles"},
      {"unaligned config write",
       [](Application& a) {
         a.device_config_writes.push_back({6, 0});
       },
       "unaligned or duplicate device configuration write"},
      {"duplicate tile", [](Application& a) { a.tiles[1].physical_tile = 1; }, "duplicate physical tile 1"},
      {"segment overflow",
       [](Application& a) {
         a.tiles[1].segments[0].address = 0xFFFFFFF0;
         a.tiles[1].segments[0].memory_size = 32;
       },
       "segment address overflow"},
      {"invalid segment", [](Application& a) { a.tiles[1].segments[1].file_size = 0x21; }, "invalid segment on tile 2"},
      {"overlap",
       [](Application& a) {
         // The new range 0x4c110..0x4c120 lies inside 0x4c100..0x4c120 of the fixture's tile 2;
         // the message lists the lower-starting range first.
         a.tiles[1].segments.push_back({0x4c110, 0x10, 0, 0, 0, 0});
       },
       "overlapping segments on tile 2: 0x4c100..0x4c120 and 0x4c110..0x4c120"},
      {"empty binding name", [](Application& a) { a.inputs[0].name = ""; }, "empty or duplicate binding "},
      {"slice too large", [](Application& a) { a.inputs[0].slices[0].size = 1ull << 32; },
       "binding x slice is too large"},
      {"binding address overflow", [](Application& a) { a.outputs[0].slices[0].tile_address = 0xFFFFFFF8; },
       "binding address overflow"},
      {"binding on missing tile", [](Application& a) { a.weights[0].slices[0].tile = 99; },
       "binding w references invalid tile memory"},
      {"duplicate page",
       [](Application& a) {
         a.host_exchange.pages.push_back({0, 16});
       },
       "invalid host page table"},
      {"command word outside page", [](Application& a) { a.host_exchange.command_offset = 4093; },
       "invalid host startup protocol"},
      {"no invocations", [](Application& a) { a.host_exchange.calls[0].invocations = 0; },
       "host call run has no invocations"},
      {"input boundary", [](Application& a) { a.host_exchange.calls[0].input_batch_ends = {2}; },
       "host call run has invalid input batch boundary 2"},
      {"output coverage", [](Application& a) { a.host_exchange.calls[0].output_batch_ends = {1}; },
       "host call run output batches cover 1 of 2 slices"},
      {"missing page", [](Application& a) { a.host_exchange.calls[0].inputs[0].page = 7; },
       "host call run references missing page"},
      {"page bounds", [](Application& a) { a.host_exchange.calls[0].outputs[1].size = 4096; },
       "host call run exceeds page bounds"},
  };
  return cases;
}

TEST(Validate, BaseApplicationIsValid) { EXPECT_EQ(outcome(base_application().validate()), "ok"); }

// Each breaker is applied to its own fresh copy, so messages never mix.
TEST(Validate, EachRuleAloneGivesItsMessage) {
  for (const auto& c : breakers()) {
    Application app = base_application();
    c.change(app);
    EXPECT_EQ(outcome(app.validate()), std::string("invalid package: ") + c.message) << c.name;
  }
}

// The later breaker is applied first, then the earlier one, for all 136 pairs of the 17 breakers.
// Some later edits index tiles[1], which would be out of range if "no tiles" had already cleared
// the list. The earlier rule's message must always win, so validate reports rules in this list's
// order.
TEST(Validate, EarlierRuleWinsOverEveryLaterOne) {
  const auto& cases = breakers();
  for (std::size_t later = 1; later < cases.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      Application app = base_application();
      cases[later].change(app);
      cases[earlier].change(app);
      EXPECT_EQ(outcome(app.validate()), std::string("invalid package: ") + cases[earlier].message)
          << cases[earlier].name << " with " << cases[later].name;
    }
  }
}

// A second tile holding only the given segments (blob 0 holds 64 bytes).
void replace_tile2(Application& a, std::vector<Segment> segments) {
  a.tiles[1].segments = std::move(segments);
  a.tiles[1].physical_tile = 3;
  a.outputs[0].slices[0].tile = 3;
  a.weights[0].slices[0].tile = 3;
}

// These cases show tile memory spans 0x4c000..0xe8000 as a half-open range: 0x4c000 + 0x9c000 =
// 0xe8000 passes, while 0xe7ff4 + 0x10 = 0xe8004 and a start of 0x4bffc fail.
TEST(Validate, EdgeCases) {
  const std::vector<Case> cases = {
      {"config offsets 8 and 8",
       [](Application& a) {
         // Offsets 8 and 8 are aligned but duplicated; 8 and 12 are distinct and aligned, and
         // pass.
         a.device_config_writes = {{8, 1}, {8, 2}};
       },
       "unaligned or duplicate device configuration write"},
      {"config offsets 8 and 12",
       [](Application& a) {
         a.device_config_writes = {{8, 1}, {12, 2}};
       },
       "ok"},
      {"segment filling tile memory",
       [](Application& a) {
         replace_tile2(a, {{0x4c000, 0x9c000, 0, 0, 64, 0}});
       },
       "ok"},
      {"segment below tile memory",
       [](Application& a) {
         replace_tile2(a, {{0x4bffc, 0x10, 0, 0, 4, 0}});
       },
       "invalid segment on tile 3"},
      {"segment ending at 0xe8004",
       [](Application& a) {
         replace_tile2(a, {{0xe7ff4, 0x10, 0, 0, 4, 0}});
       },
       "invalid segment on tile 3"},
      {"empty segment at tile memory end",
       [](Application& a) {
         replace_tile2(a, {{0xe8000, 0, 0, 0, 0, 0}});
       },
       "ok"},
      {"segment 16 bytes below 2^32, 32 long",
       [](Application& a) {
         // 0xFFFFFFF0 + 32 = 0x1_0000_0010 is reported as overflow, not as an invalid segment.
         replace_tile2(a, {{0xFFFFFFF0, 32, 0, 0, 0, 0}});
       },
       "segment address overflow"},
      {"blob index past the blobs",
       [](Application& a) {
         replace_tile2(a, {{0x4c000, 0x10, 2, 0, 0, 0}});
       },
       "invalid segment on tile 3"},
      {"blob bytes end exactly at the blob end",
       [](Application& a) {
         // Offset 60 plus 4 stored bytes ends exactly at byte 64, the blob's end. Offset 61 ends
         // at 65 and fails.
         replace_tile2(a, {{0x4c000, 0x10, 0, 60, 4, 0}});
       },
       "ok"},
      {"blob bytes past the blob end",
       [](Application& a) {
         replace_tile2(a, {{0x4c000, 0x10, 0, 61, 4, 0}});
       },
       "invalid segment on tile 3"},
      {"blob offset + file size past 2^64",
       [](Application& a) {
         // UINT64_MAX + 1 wraps to 0 in 64 bits, yet it must still be refused.
         replace_tile2(a, {{0x4c000, 0x10, 0, UINT64_MAX, 1, 0}});
       },
       "invalid segment on tile 3"},
      {"touching segments",
       [](Application& a) {
         // Ranges are half-open, so a segment ending at 0x4c100 and one starting there do not
         // overlap.
         replace_tile2(a, {{0x4c000, 0x100, 0, 0, 0, 0}, {0x4c100, 0x100, 0, 0, 0, 0}});
       },
       "ok"},
      {"overlapping segments, given in reverse",
       [](Application& a) {
         // Given in reverse, the message still lists the lower start first, so segments are
         // compared in address order.
         replace_tile2(a, {{0x4c0f0, 0x110, 0, 0, 0, 0}, {0x4c000, 0x100, 0, 0, 0, 0}});
       },
       "overlapping segments on tile 3: 0x4c000..0x4c100 and 0x4c0f0..0x4c200"},
      {"overlap hidden behind a nested segment",
       [](Application& a) {
         // The nested 0x4c010..0x4c020 already overlaps 0x4c000..0x4c100, and that pair is
         // reported before the outer range's overlap with 0x4c0f0.
         replace_tile2(a, {{0x4c000, 0x100, 0, 0, 0, 0}, {0x4c010, 0x10, 0, 0, 0, 0}, {0x4c0f0, 0x100, 0, 0, 0, 0}});
       },
       "overlapping segments on tile 3: 0x4c000..0x4c100 and 0x4c010..0x4c020"},
      {"empty segment inside another",
       [](Application& a) {
         // A zero-length segment covers no bytes, so lying inside another is allowed.
         replace_tile2(a, {{0x4c000, 0x100, 0, 0, 0, 0}, {0x4c080, 0, 0, 0, 0, 0}});
       },
       "ok"},
      {"name used by an input and a weight", [](Application& a) { a.weights[0].name = "x"; },
       "empty or duplicate binding x"},
      {"slice of exactly 2^32 - 1 bytes at address 0",
       [](Application& a) {
         // 0 + 0xFFFFFFFF still fits in 32 bits, so this is not an overflow; it fails because
         // address 0 is below tile memory.
         a.inputs[0].slices[0].tile_address = 0;
         a.inputs[0].slices[0].size = 0xFFFFFFFF;
       },
       "binding x references invalid tile memory"},
      {"slice whose end passes 2^32", [](Application& a) { a.inputs[0].slices[0].size = 0xFFFFFFFF; },
       "binding address overflow"},
      {"slice below tile memory", [](Application& a) { a.inputs[0].slices[0].tile_address = 0x4bfff; },
       "binding x references invalid tile memory"},
      {"slice ending at tile memory end",
       [](Application& a) {
         // 0xe7ff0 + 16 = 0xe8000, ending exactly at the end of tile memory.
         a.inputs[0].slices[0].tile_address = 0xe7ff0;
         a.inputs[0].slices[0].size = 16;
       },
       "ok"},
      {"attach order names a missing page", [](Application& a) { a.host_exchange.attach_order.push_back(9); },
       "invalid host page table"},
      {"no calls and no command page",
       [](Application& a) {
         // With no calls the command page is not checked, so page 42 may be missing.
         a.host_exchange.calls.clear();
         a.host_exchange.command_page = 42;
       },
       "ok"},
      {"one call and no command page", [](Application& a) { a.host_exchange.command_page = 42; },
       "invalid host startup protocol"},
      {"command word in the last 4 bytes", [](Application& a) { a.host_exchange.command_offset = 4092; }, "ok"},
      {"command offset + 4 past 2^64", [](Application& a) { a.host_exchange.command_offset = UINT64_MAX - 1; },
       "invalid host startup protocol"},
      {"slice page offset + size past 2^64",
       [](Application& a) {
         // UINT64_MAX + 2 wraps to 1, yet it must fail the page-bounds check.
         a.host_exchange.calls[0].inputs[0].page_offset = UINT64_MAX;
         a.host_exchange.calls[0].inputs[0].size = 2;
       },
       "host call run exceeds page bounds"},
      {"slice ending at the page end", [](Application& a) { a.host_exchange.calls[0].inputs[0].page_offset = 4080; },
       "ok"},
  };
  for (const auto& c : cases) {
    Application app = base_application();
    c.change(app);
    // "ok" marks a change that must leave the application valid.
    const std::string expected = std::string(c.message) == "ok" ? "ok" : std::string("invalid package: ") + c.message;
    EXPECT_EQ(outcome(app.validate()), expected) << c.name;
  }
}

// With five slices, ends must rise strictly, stay within 1..5 and finish at 5. The message names
// the first bad value: the repeated 2, the 0, the 2 after 3, or the 6. An empty list and {5} both
// mean one batch of all five slices; {2, 4} covers only 4 of them.
TEST(Validate, BatchBoundaries) {
  struct Batch {
    std::vector<std::uint32_t> ends;
    const char* message;
  };
  const std::vector<Batch> cases = {
      {{2, 5}, "ok"},
      {{}, "ok"},
      {{5}, "ok"},
      {{2, 2, 5}, "host call run has invalid input batch boundary 2"},
      {{0, 5}, "host call run has invalid input batch boundary 0"},
      {{3, 2, 5}, "host call run has invalid input batch boundary 2"},
      {{2, 6}, "host call run has invalid input batch boundary 6"},
      {{2, 4}, "host call run input batches cover 4 of 5 slices"},
  };
  for (const auto& c : cases) {
    Application app = base_application();
    auto& call = app.host_exchange.calls[0];
    call.inputs.assign(5, HostSlice{1, 0, 0, 4});
    call.input_batch_ends = c.ends;
    const std::string expected = std::string(c.message) == "ok" ? "ok" : std::string("invalid package: ") + c.message;
    EXPECT_EQ(outcome(app.validate()), expected) << ::testing::PrintToString(c.ends);
  }
  // The empty list is valid for any slice count, including none.
  HostCall call{.name = "c"};
  EXPECT_TRUE(validate_host_batch_ends(call, "output", {}, 0));
  EXPECT_EQ(outcome(validate_host_batch_ends(call, "output", {1}, 0)),
            "invalid package: host call c has invalid output batch boundary 1");
}

}  // namespace
}  // namespace zyr::package::test
