// frame_tile: frame layout, the last-frame flag, short last frames, index
// restart per tile, and the empty image.
#include <gtest/gtest.h>

#include "driver/loading/framing.hpp"
#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void expect_tail(const std::vector<std::uint8_t>& framed, std::size_t frame) {
  for (std::size_t i = 1008; i < 1024; ++i) ASSERT_EQ(framed[frame * 1024 + i], 0xFF) << "frame " << frame;
}

TEST(FrameTile, ExactlyOnePayloadIsOneLastFrame) {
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
  for (std::size_t i = 1024 + 17; i < 1024 + 1008; ++i) ASSERT_EQ((*framed)[i], 0) << i;
  expect_tail(*framed, 0);
  expect_tail(*framed, 1);
}

TEST(FrameTile, IndicesRestartForEveryTileAndCarryTheTileNumber) {
  for (const std::uint32_t tile : {5u, 9u}) {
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
  EXPECT_FALSE(driver::frame_tile_into(1, pattern(1, 993), out));
  EXPECT_TRUE(driver::frame_tile_into(1, pattern(1, 992), out));
}

}  // namespace
}  // namespace zyr::test
