// frame_tile: frame layout, the last-frame flag, short last frames, index
// restart per tile, and the empty image. frame_pieces_into: images given as
// pieces with gaps frame exactly as the same image copied out flat, over
// whatever the destination held before; pieces that break the rules are
// refused.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/loading/framing.hpp"
#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

// Reads a little-endian 32-bit word; the top byte is cast to unsigned before the shift by 24 so a
// byte of 0x80 or more does not shift into the sign bit of int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Checks the last 16 bytes of a 1024-byte frame, offsets 1008 to 1023, which follow the 16-byte
// header and 992 payload bytes and must all be 0xFF.
void expect_tail(const std::vector<std::uint8_t>& framed, std::size_t frame) {
  for (std::size_t i = 1008; i < 1024; ++i) ASSERT_EQ(framed[frame * 1024 + i], 0xFF) << "frame " << frame;
}

TEST(FrameTile, ExactlyOnePayloadIsOneLastFrame) {
  // 992 bytes is exactly one frame's payload, so the result is one 1024-byte frame: index 0, the
  // tile number, the last-frame word 0x08000000, a zero word, then the image.
  const auto image = pattern(3, 992);
  auto framed = driver::frame_tile(0x12345678, image);
  ASSERT_TRUE(framed);
  ASSERT_EQ(framed->size(), 1024u);
  EXPECT_EQ(u32(*framed, 0), 0u);
  EXPECT_EQ(u32(*framed, 4), 0x12345678u);
  EXPECT_EQ(u32(*framed, 8), 0x08000000u);
  EXPECT_EQ(u32(*framed, 12), 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), framed->begin() + 16));
  expect_tail(*framed, 0);
}

TEST(FrameTile, OneByteMoreNeedsASecondFrameWithOnePayloadByte) {
  const auto image = pattern(4, 993);
  auto framed = driver::frame_tile(7, image);
  ASSERT_TRUE(framed);
  ASSERT_EQ(framed->size(), 2048u);
  EXPECT_EQ(u32(*framed, 0), 0u);
  EXPECT_EQ(u32(*framed, 8), 0u);
  EXPECT_EQ(u32(*framed, 1024), 1u);
  EXPECT_EQ(u32(*framed, 1024 + 4), 7u);
  EXPECT_EQ(u32(*framed, 1024 + 8), 0x08000000u);
  EXPECT_EQ((*framed)[1024 + 16], image[992]);
  // The short last frame holds one payload byte and is zero-filled up to its 0xFF tail.
  for (std::size_t i = 1024 + 17; i < 1024 + 1008; ++i) ASSERT_EQ((*framed)[i], 0) << i;
  expect_tail(*framed, 0);
  expect_tail(*framed, 1);
}

TEST(FrameTile, IndicesRestartForEveryTileAndCarryTheTileNumber) {
  for (const std::uint32_t tile : {5u, 9u}) {
    // 3 * 992 + 5 bytes take four frames, the fourth carrying only 5 bytes; indices run 0 to 3 for
    // each tile rather than continuing from the previous call.
    auto framed = driver::frame_tile(tile, pattern(tile, 3 * 992 + 5));
    ASSERT_TRUE(framed);
    ASSERT_EQ(framed->size(), 4 * 1024u);
    for (std::uint32_t f = 0; f < 4; ++f) {
      EXPECT_EQ(u32(*framed, f * 1024), f);
      EXPECT_EQ(u32(*framed, f * 1024 + 4), tile);
      EXPECT_EQ(u32(*framed, f * 1024 + 8), f == 3 ? 0x08000000u : 0u);
    }
  }
}

TEST(FrameTile, EmptyImageIsRefused) {
  auto framed = driver::frame_tile(1, {});
  ASSERT_FALSE(framed);
  EXPECT_EQ(framed.error().message(), "invalid device data: cannot frame empty tile image");
}

TEST(FrameTile, IntoADestinationOfTheWrongSizeIsRefused) {
  std::vector<std::uint8_t> out(1024);
  // A 1024-byte destination fits exactly one frame, so 993 bytes, which need 2048, are refused
  // while 992 fit.
  EXPECT_FALSE(driver::frame_tile_into(1, pattern(1, 993), out));
  EXPECT_TRUE(driver::frame_tile_into(1, pattern(1, 992), out));
}

// A piece layout: the full image size and the pieces, each as an offset and a length whose bytes
// come from pattern seeded with offset + 11.
struct PiecesCase {
  const char* name;
  std::size_t image_size;
  std::vector<std::pair<std::uint32_t, std::size_t>> pieces;  // offset, length (bytes from pattern)
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class FramePieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(FramePieces, FrameAsTheFlatImageDoes) {
  const PiecesCase& c = GetParam();
  // Piece bytes are made in a first loop and kept in stored for the whole test; the second loop
  // lists them as pieces and copies each into flat at its offset, leaving zeros in every gap, so
  // flat is the image the pieces describe.
  std::vector<std::vector<std::uint8_t>> stored;
  std::vector<package::ImagePiece> pieces;
  std::vector<std::uint8_t> flat(c.image_size, 0);
  for (const auto& [offset, length] : c.pieces) {
    stored.push_back(pattern(offset + 11, length));
  }
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    pieces.push_back({c.pieces[i].first, stored[i]});
    std::memcpy(flat.data() + c.pieces[i].first, stored[i].data(), stored[i].size());
  }
  // The flat image framed by frame_tile is the reference every piece layout must reproduce byte
  // for byte.
  const auto expected = driver::frame_tile(21, flat);
  ASSERT_TRUE(expected);
  // Stale bytes in the destination must all be overwritten, whether the
  // destination is aligned for streaming stores or not.
  for (const std::size_t shift : {0, 1, 8}) {
    // Filling with 0xA5 and allowing 16 spare bytes lets the destination start at offset 0, 1 or 8
    // of the buffer and still hold the whole framed result.
    std::vector<std::uint8_t> buffer(expected->size() + 16, 0xA5);
    const auto out = std::span(buffer).subspan(shift, expected->size());
    ASSERT_TRUE(driver::frame_pieces_into(21, pieces, c.image_size, out));
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], (*expected)[i]) << "byte " << i << " shift " << shift;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FramePieces,
    testing::Values(PiecesCase{"one_piece_is_the_whole_image", 3 * 992 + 7, {{0, 3 * 992 + 7}}},
                    PiecesCase{"no_pieces_is_all_zero", 2 * 992 + 1, {}},
                    PiecesCase{"leading_gap", 2000, {{1500, 500}}},
                    PiecesCase{"trailing_zeros_over_whole_frames", 5 * 992, {{0, 100}}},
                    PiecesCase{"gap_across_a_frame_boundary", 4 * 992, {{0, 900}, {1100, 2000}}},
                    PiecesCase{"piece_across_two_boundaries", 4 * 992, {{500, 2 * 992 + 10}}},
                    PiecesCase{"pieces_meeting_at_a_frame_boundary", 2 * 992, {{0, 992}, {992, 992}}},
                    PiecesCase{"adjacent_pieces_inside_a_frame", 992, {{0, 10}, {10, 20}, {30, 962}}},
                    PiecesCase{"many_small_pieces_in_one_frame", 1200, {{3, 1}, {7, 5}, {100, 50}, {991, 2}}}),
    [](const testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

// a and b are 100 bytes each against a 992-byte image: the second list overlaps because b starts
// at 99 inside a, and the third ends at 1000.
TEST(FramePieces, PiecesOutOfOrderOverlappingOrOutsideTheImageAreRefused) {
  const auto a = pattern(1, 100);
  const auto b = pattern(2, 100);
  std::vector<std::uint8_t> out(1024);
  const std::string refused = "invalid device data: image pieces are out of order or outside the image";
  const std::vector<std::vector<package::ImagePiece>> broken = {
      {{200, a}, {0, b}},  // out of order
      {{0, a}, {99, b}},   // overlapping by one byte
      {{900, a}},          // ends past the image
  };
  for (const auto& pieces : broken) {
    const auto r = driver::frame_pieces_into(3, pieces, 992, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), refused);
  }
  // Touching pieces are allowed, and a piece may end exactly at 992.
  EXPECT_TRUE(driver::frame_pieces_into(3, std::vector<package::ImagePiece>{{0, a}, {100, b}, {892, a}}, 992, out));
  // An image size of 0 fails with the same message as frame_tile on an empty image, even with no
  // pieces.
  EXPECT_EQ(driver::frame_pieces_into(3, {}, 0, out).error().message(),
            "invalid device data: cannot frame empty tile image");
}

}  // namespace
}  // namespace zyr::test
