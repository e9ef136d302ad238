// The data movement of host calls, on a plain byte buffer laid out like a
// host session's storage: input length rule, gaps, poison, output capture,
// batches, the storage-reuse test, and the refusals of impossible lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "driver/host/host_data.hpp"

namespace zyr::driver {
namespace {

using package::HostCall;
using package::HostSlice;

// The largest 64-bit value, used so that an offset plus a length wraps.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Pages 1 and 2, 64 bytes each, at offsets 0 and 64 of a 128-byte buffer.
struct Pages {
  std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(128);
  // Maps each page number to its offset and size in storage: page 1 is bytes 0..63 and page 2 is
  // bytes 64..127.
  HostPageMap pages{{1, {0, 64}}, {2, {64, 64}}};
};

std::string message(const DriverError& e) { return e.message(); }

// n bytes counting up from first, wrapping after 255.
std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(CopyInput, RequiresExactlyTheLengthTheSlicesReachAndSkipsTheGap) {
  Pages p;
  // Slices are page, page offset, input offset, length. The input must be exactly as long as the
  // farthest slice end, here 16 + 4 = 20; input bytes 8..15 belong to no slice.
  const HostCall call{.name = "fill", .inputs = {{1, 0, 0, 8}, {2, 4, 16, 4}}};
  // Too short, too long and empty inputs are all refused with the same message.
  for (const std::size_t wrong : {19u, 21u, 0u}) {
    const auto r = copy_input(p.storage, p.pages, call, iota_bytes(wrong));
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(message(r.error()), "invalid device data: fill expects 20 bytes");
  }
  EXPECT_EQ(p.storage, std::vector<std::uint8_t>(128)) << "a refused input writes nothing";

  const auto input = iota_bytes(20);
  ASSERT_TRUE(copy_input(p.storage, p.pages, call, input));
  EXPECT_EQ(std::vector(p.storage.begin(), p.storage.begin() + 8), std::vector(input.begin(), input.begin() + 8));
  // The second slice lands at page 2's offset 64 plus 4, bytes 68..71, and takes input bytes
  // 16..19.
  EXPECT_EQ(std::vector(p.storage.begin() + 68, p.storage.begin() + 72), std::vector(input.begin() + 16, input.end()));
  // Input bytes 8..15 go nowhere: everything else is still zero.
  EXPECT_EQ(std::count(p.storage.begin(), p.storage.end(), 0), 128 - 12);
}

TEST(CopyInput, WithoutInputSlicesWantsAnEmptyInput) {
  Pages p;
  // With no slices, the expected input length is 0.
  const HostCall call{.name = "status"};
  EXPECT_TRUE(copy_input(p.storage, p.pages, call, {}));
  const auto r = copy_input(p.storage, p.pages, call, iota_bytes(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "invalid device data: status expects 0 bytes");
}

TEST(CopyOutput, LeavesGapsZeroAndLetsTheLaterSliceWin) {
  Pages p;
  // Each storage byte equals its index, so the output shows where each of its bytes came from.
  std::iota(p.storage.begin(), p.storage.end(), std::uint8_t{0});
  // Output bytes 0..1 come from storage 64..65 and bytes 4..7 from storage 10..13. Bytes 2..3
  // belong to no slice and stay zero.
  const HostCall gaps{.name = "g", .outputs = {{1, 10, 4, 4}, {2, 0, 0, 2}}};
  const auto out = copy_output(p.storage, p.pages, gaps);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::uint8_t>{64, 65, 0, 0, 10, 11, 12, 13}));

  // Both slices write output bytes 2..3; the second slice, from page 2, overwrites the first one's
  // 2 and 3 with 64 and 65.
  const HostCall overlap{.name = "o", .outputs = {{1, 0, 0, 4}, {2, 0, 2, 4}}};
  const auto both = copy_output(p.storage, p.pages, overlap);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (std::vector<std::uint8_t>{0, 1, 64, 65, 66, 67}));

  // No output slices gives an empty result, not an error.
  const auto none = copy_output(p.storage, p.pages, HostCall{.name = "n"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PoisonOutput, FillsEveryOutputSliceAndNothingElse) {
  Pages p;
  // The output slices cover storage 32..39 and, at page 2 offset 60, storage 124..127. The input
  // slice at 0..15 is left alone.
  const HostCall call{.name = "c", .inputs = {{1, 0, 0, 16}}, .outputs = {{1, 32, 0, 8}, {2, 60, 8, 4}}};
  ASSERT_TRUE(poison_output(p.storage, p.pages, call));
  for (std::size_t i = 0; i < p.storage.size(); ++i) {
    const bool in_output = (i >= 32 && i < 40) || (i >= 124 && i < 128);
    EXPECT_EQ(p.storage[i], in_output ? kPoisonByte : 0) << i;
  }
  const auto out = copy_output(p.storage, p.pages, call);
  ASSERT_TRUE(out);
  // The copy reads back 8 + 4 poison bytes.
  EXPECT_EQ(*out, std::vector<std::uint8_t>(12, 0xA5));
}

TEST(HostData, NamesTheMissingPageOfEachDirection) {
  Pages p;
  // Page 7 is not in the map, and each function names the direction of the slice it could not
  // place.
  const HostCall in{.name = "c", .inputs = {{7, 0, 0, 4}}};
  const HostCall out{.name = "c", .outputs = {{7, 0, 0, 4}}};
  const auto a = copy_input(p.storage, p.pages, in, iota_bytes(4));
  ASSERT_FALSE(a);
  EXPECT_EQ(message(a.error()), "invalid device data: missing input page");
  const auto b = copy_input_slice(p.storage, p.pages, in.inputs[0], iota_bytes(4));
  ASSERT_FALSE(b);
  EXPECT_EQ(message(b.error()), "invalid device data: missing input page");
  const auto poisoned = poison_output(p.storage, p.pages, out);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(message(poisoned.error()), "invalid device data: missing output page");
  const auto copied = copy_output(p.storage, p.pages, out);
  ASSERT_FALSE(copied);
  EXPECT_EQ(message(copied.error()), "invalid device data: missing output page");
  StreamedOutput streamed{std::vector<std::uint8_t>(4), 0};
  const auto c = capture_output_slice(p.storage, p.pages, out.outputs[0], streamed);
  ASSERT_FALSE(c);
  EXPECT_EQ(message(c.error()), "invalid device data: missing output page");
  // A failed capture is not counted.
  EXPECT_EQ(streamed.captured, 0u);
}
TEST(HostData, RefusesASliceThatReachesOutOfItsPage) {
  // Package validation refuses such slices; a host exchange made in code
  // has not been through it, and must not make the copy leave the page.
  Pages p;
  // The input slice needs bytes 60..67 of a 64-byte page, and the output offset alone lies past
  // any page.
  const HostCall call{.name = "c", .inputs = {{1, 60, 0, 8}}, .outputs = {{2, kMax, 0, 2}}};
  const auto in = copy_input(p.storage, p.pages, call, iota_bytes(8));
  ASSERT_FALSE(in);
  EXPECT_EQ(message(in.error()), "invalid device data: host slice outside page 1");
  const auto out = poison_output(p.storage, p.pages, call);
  ASSERT_FALSE(out);
  EXPECT_EQ(message(out.error()), "invalid device data: host slice outside page 2");
  // Neither refusal wrote a byte.
  EXPECT_EQ(p.storage, std::vector<std::uint8_t>(128));
}

TEST(HostData, RefusesLengthsThatOverflowOrCannotBeAllocated) {
  Pages p;
  // Input offset kMax plus length 1 wraps to 0, so the required input length cannot be formed.
  const HostCall wraps_in{.name = "w", .inputs = {{1, 0, kMax, 1}}};
  const auto in = copy_input(p.storage, p.pages, wraps_in, {});
  ASSERT_FALSE(in);
  EXPECT_EQ(message(in.error()), "invalid device data: host call w input length overflows");

  // kMax - 1 plus 2 wraps in the same way on the output side.
  const HostCall wraps_out{.name = "w", .outputs = {{1, 0, kMax - 1, 2}}};
  const auto out = copy_output(p.storage, p.pages, wraps_out);
  ASSERT_FALSE(out);
  EXPECT_EQ(message(out.error()), "invalid device data: host call w output length overflows");

  // 2^62 bytes: no host has them, and the refusal must not abort.
  const HostCall huge{.name = "h", .outputs = {{1, 0, std::uint64_t{1} << 62, 4}}};
  const auto big = copy_output(p.storage, p.pages, huge);
  ASSERT_FALSE(big);
  EXPECT_EQ(message(big.error()),
            "invalid device data: host call h output of 4611686018427387908 bytes cannot be allocated");
  // Allocating the output on its own refuses the same call.
  const auto fresh = new_output_string(huge);
  EXPECT_FALSE(fresh);
}

TEST(StreamingCopies, MoveOneSliceEachAndCountCaptures) {
  Pages p;
  // Input bytes 4..7 go into page 2 at offset 8, which is storage 72..75. With the input counting
  // from 10, those bytes are 14..17.
  const HostSlice in{2, 8, 4, 4};
  const auto input = iota_bytes(8, 10);
  ASSERT_TRUE(copy_input_slice(p.storage, p.pages, in, input));
  EXPECT_EQ(std::vector(p.storage.begin() + 72, p.storage.begin() + 76), (std::vector<std::uint8_t>{14, 15, 16, 17}));
  // A slice the input does not cover is refused, not read past the input.
  const auto short_input = copy_input_slice(p.storage, p.pages, in, iota_bytes(6));
  ASSERT_FALSE(short_input);

  // A 6-byte output buffer with no slice captured yet.
  StreamedOutput out{std::vector<std::uint8_t>(6), 0};
  // Page bytes 72..75 go to output bytes 2..5, the last four bytes of the buffer.
  ASSERT_TRUE(capture_output_slice(p.storage, p.pages, HostSlice{2, 8, 2, 4}, out));
  EXPECT_EQ(out.bytes, (std::vector<std::uint8_t>{0, 0, 14, 15, 16, 17}));
  EXPECT_EQ(out.captured, 1u);
  // Output bytes 4..7 would run past the buffer's 6 bytes, so the capture is refused and not
  // counted.
  EXPECT_FALSE(capture_output_slice(p.storage, p.pages, HostSlice{2, 8, 4, 4}, out));
  EXPECT_EQ(out.captured, 1u);

  // Empty slices of empty strings: nothing to copy, and no copy from or to
  // the null data of an empty vector (found by the call-table fuzzer).
  StreamedOutput empty;
  // A zero-length slice still counts as one capture.
  EXPECT_TRUE(capture_output_slice(p.storage, p.pages, HostSlice{2, 0, 0, 0}, empty));
  EXPECT_EQ(empty.captured, 1u);
  EXPECT_TRUE(copy_input_slice(p.storage, p.pages, HostSlice{1, 0, 0, 0}, {}));
  const HostCall nothing{.name = "z", .inputs = {{1, 0, 0, 0}}, .outputs = {{2, 0, 0, 0}}};
  EXPECT_TRUE(poison_output(p.storage, p.pages, nothing));
  const auto out_empty = copy_output(p.storage, p.pages, nothing);
  ASSERT_TRUE(out_empty);
  EXPECT_TRUE(out_empty->empty());
}

TEST(HostBatchRanges, FollowTheEndsOrGiveOneBatchPerSlice) {
  // Each end closes a batch of slice indices, so {2, 5} over 5 slices gives slices 0..1 and 2..4.
  const std::vector<std::uint32_t> ends{2, 5};
  EXPECT_EQ(host_batch_ranges(ends, 5), (std::vector<BatchRange>{{0, 2}, {2, 5}}));
  // With no ends, each slice is its own batch, and no slices give no batches.
  EXPECT_EQ(host_batch_ranges({}, 3), (std::vector<BatchRange>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_TRUE(host_batch_ranges({}, 0).empty());
}

TEST(HostCallReusesStorage, WhenAnySliceSharesPageBytesWithAnEarlierOne) {
  struct Case {
    const char* what;
    HostCall call;
    bool reuses;
  };
  // Inputs and outputs are checked together. Slices on different pages never share bytes, a
  // zero-length slice shares none, and ranges that only touch, like 0..9 and 10..11, do not count.
  // The long range 0..99 covers both later slices even though they are not next to each other.
  const Case cases[] = {
      {"input then output side by side", {.inputs = {{1, 0, 0, 16}}, .outputs = {{1, 16, 0, 16}}}, false},
      {"input and output overlapping", {.inputs = {{1, 0, 0, 16}}, .outputs = {{1, 8, 0, 16}}}, true},
      {"the very same bytes", {.inputs = {{1, 0, 0, 16}}, .outputs = {{1, 0, 0, 16}}}, true},
      {"two outputs overlapping", {.outputs = {{1, 0, 0, 8}, {1, 4, 8, 8}}}, true},
      {"two inputs overlapping", {.inputs = {{2, 4, 0, 8}, {2, 0, 8, 8}}}, true},
      {"same offsets, different pages", {.inputs = {{1, 0, 0, 16}}, .outputs = {{2, 0, 0, 16}}}, false},
      {"an empty slice inside another", {.inputs = {{1, 0, 0, 16}}, .outputs = {{1, 8, 0, 0}}}, false},
      {"an empty slice first", {.inputs = {{1, 8, 0, 0}}, .outputs = {{1, 0, 0, 16}}}, false},
      {"a long range over a later, non-adjacent one", {.inputs = {{1, 0, 0, 100}, {1, 10, 0, 2}, {1, 50, 0, 2}}}, true},
      {"long range then disjoint ones", {.inputs = {{1, 0, 0, 10}, {1, 10, 0, 2}, {1, 12, 0, 2}}}, false},
      {"an end past 64 bits", {.inputs = {{1, kMax - 4, 0, 16}}, .outputs = {{1, kMax - 1, 0, 1}}}, true},
      {"no slices", {}, false},
  };
  // An end that passes 2^64 still counts as covering the bytes below it, so an input at kMax - 4
  // with 16 bytes shares byte kMax - 1 with the output.
  for (const auto& c : cases) EXPECT_EQ(host_call_reuses_storage(c.call), c.reuses) << c.what;
}

}  // namespace
}  // namespace zyr::driver
