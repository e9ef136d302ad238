// Application::tile_image and tile_layout: rebuilt images, the borrowed
// pieces they are made of, their errors and the trace record.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "package_fixtures.hpp"

namespace zyr::package::test {
namespace {

// Registering QuietLogs from a namespace-scope initializer makes it a global gtest environment
// before any test runs. gtest takes ownership of the object, so the pointer is never deleted here.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Gives an application with one blob, 64 bytes from pattern(64, 9) by default, and a single tile
// numbered 4 that holds the given segments. Segments pick blobs by index, so index 0 is the only
// valid one.
Application with_tile(std::vector<Segment> segments, std::vector<std::uint8_t> blob = pattern(64, 9)) {
  Application a;
  Blob b;
  b.bytes.assign(blob.begin(), blob.end());
  a.blobs.push_back(std::move(b));
  a.tiles = {TileImage{.physical_tile = 4, .segments = std::move(segments)}};
  return a;
}

// Segment fields here are address, memory size, blob index, blob offset, stored bytes and flags.
// So 0x100 bytes of memory with 0x10 stored gives a 256-byte image: 16 blob bytes, then 240 zeros.
TEST(TileImage, OneSegmentIsItsBytesThenZeros) {
  const auto blob = pattern(64, 9);
  const auto image = with_tile({Segment{0x4c000, 0x100, 0, 0, 0x10, 0}}).tile_image(4);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ(image->size(), 0x100u);
  EXPECT_TRUE(std::equal(image->begin(), image->begin() + 16, blob.begin()));
  EXPECT_TRUE(std::all_of(image->begin() + 16, image->end(), [](std::uint8_t b) { return b == 0; }));
}

// The base is the lowest address, 0x4c000, and the end is 0x4c100 + 0x10 = 0x4c110, so the image
// is 0x110 bytes. Offsets 0..16 come from blob[0..16] and 0x100..0x110 from blob[32..48], with
// zeros between.
TEST(TileImage, StartsAtLowestSegmentAndKeepsGapsZero) {
  const auto blob = pattern(64, 9);
  // Listed out of address order, with a blob offset.
  const auto image =
      with_tile({Segment{0x4c100, 0x10, 0, 32, 0x10, 0}, Segment{0x4c000, 0x10, 0, 0, 0x10, 0}}).tile_image(4);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 0x110u);
  EXPECT_TRUE(std::equal(image->begin(), image->begin() + 16, blob.begin()));
  EXPECT_TRUE(std::all_of(image->begin() + 16, image->begin() + 0x100, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(image->begin() + 0x100, image->end(), blob.begin() + 32));
}

// Zero-length segments still move the base and the end. The base is 0x4c000 and the end is 0x4c200
// from the last empty segment, not 0x4c110, so the size is 0x200.
TEST(TileImage, EmptySegmentsCountForTheBaseAndLength) {
  const auto image = with_tile({Segment{0x4c100, 0x10, 0, 0, 0x10, 0}, Segment{0x4c000, 0, 0, 0, 0, 0},
                                Segment{0x4c200, 0, 0, 0, 0, 0}})
                         .tile_image(4);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), 0x200u);
}

// Tile 5 is not in the list. An empty segment list has nothing to load. Blob offset 60 plus 16
// stored bytes ends at 76, past the 64-byte blob. Blob index 3 names a blob that does not exist.
TEST(TileImage, Errors) {
  EXPECT_EQ(with_tile({Segment{0x4c000, 0x10, 0, 0, 0x10, 0}}).tile_image(5).error().message(),
            "invalid package: unknown tile 5");
  EXPECT_EQ(with_tile({}).tile_image(4).error().message(), "invalid package: tile has no loadable segments");
  // A model changed by hand after validation is refused instead of read out of bounds.
  EXPECT_EQ(with_tile({Segment{0x4c000, 0x100, 0, 60, 0x10, 0}}).tile_image(4).error().message(),
            "invalid package: invalid segment on tile 4");
  EXPECT_EQ(with_tile({Segment{0x4c000, 0x100, 3, 0, 0x10, 0}}).tile_image(4).error().message(),
            "invalid package: invalid segment on tile 4");
}

// Base 0x4c010 and end 0x4c200 + 0x40 = 0x4c240 give size 0x230. The middle segment stores no
// bytes, so it adds no piece. The piece at 0x4c200 lands at offset 0x4c200 - 0x4c010 = 0x1f0 and
// reads 0x10 bytes from blob+8.
TEST(TileLayout, PiecesBorrowTheBlobInAddressOrderWithoutEmptyOnes) {
  // Out of address order, one with zero-filled memory past its stored bytes,
  // one with no stored bytes at all.
  const auto app = with_tile({Segment{0x4c200, 0x40, 0, 8, 0x10, 0}, Segment{0x4c100, 0x10, 0, 0, 0, 0},
                              Segment{0x4c010, 0x20, 0, 32, 0x20, 0}});
  const auto layout = app.tile_layout(app.tiles[0]);
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(layout->load_base, 0x4c010u);
  EXPECT_EQ(layout->size, 0x230u);
  ASSERT_EQ(layout->pieces.size(), 2u);
  // Pointers are compared, not contents, which shows that pieces point into the application's blob
  // storage. A layout is therefore only usable while the application is alive.
  const std::uint8_t* blob = app.blobs[0].bytes.data();
  EXPECT_EQ(layout->pieces[0].offset, 0u);
  EXPECT_EQ(layout->pieces[0].bytes.data(), blob + 32);
  EXPECT_EQ(layout->pieces[0].bytes.size(), 0x20u);
  EXPECT_EQ(layout->pieces[1].offset, 0x1f0u);
  EXPECT_EQ(layout->pieces[1].bytes.data(), blob + 8);
  EXPECT_EQ(layout->pieces[1].bytes.size(), 0x10u);

  // tile_image is the same pieces laid out flat.
  const auto image = app.tile_image(4);
  ASSERT_TRUE(image);
  // Rebuilds the image from the pieces with zeros everywhere else; it must match tile_image byte
  // for byte.
  std::vector<std::uint8_t> flat(layout->size, 0);
  for (const auto& piece : layout->pieces)
    std::copy(piece.bytes.begin(), piece.bytes.end(), flat.begin() + piece.offset);
  EXPECT_EQ(*image, flat);
}

// Both segments store 0x20 bytes, so 0x4c000..0x4c020 and 0x4c010..0x4c030 overlap. tile_image
// gives the same message as tile_layout, with both half-open ranges written in hex.
TEST(TileLayout, OverlappingStoredBytesOfAModelChangedByHandAreRefused) {
  const auto app = with_tile({Segment{0x4c000, 0x20, 0, 0, 0x20, 0}, Segment{0x4c010, 0x20, 0, 0, 0x20, 0}});
  EXPECT_EQ(app.tile_layout(app.tiles[0]).error().message(),
            "invalid package: overlapping segments on tile 4: 0x4c000..0x4c020 and 0x4c010..0x4c030");
  EXPECT_EQ(app.tile_image(4).error().message(),
            "invalid package: overlapping segments on tile 4: 0x4c000..0x4c020 and 0x4c010..0x4c030");
}

TEST(TileImage, TraceRecordNamesTileBaseAndSize) {
  // Trace level as JSON for the zyr_package target. Logging is turned back off before any ASSERT
  // can return early, so later tests stay quiet.
  log::configure("zyr_package=trace", log::Format::Json);
  ::testing::internal::CaptureStdout();
  const auto image = with_tile({Segment{0x4c000, 0x100, 0, 0, 0x10, 0}}).tile_image(4);
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::configure("off", log::Format::Plain);
  ASSERT_TRUE(image);
  // parse takes the whole captured output, so exactly one JSON record must be written.
  // ordered_json keeps keys in written order, which makes the dump comparison check field order
  // too. Note load_base is a hex string, and image_bytes is 256 (0x100).
  const auto record = nlohmann::ordered_json::parse(out);
  EXPECT_EQ(record["level"], "TRACE");
  EXPECT_EQ(record["fields"].dump(),
            R"({"message":"reconstructing tile image","physical_tile":4,"load_base":"0x4c000","image_bytes":256})");
}

}  // namespace
}  // namespace zyr::package::test
