// Loader::load on the simulated device: batches, marks, the tile-count and
// tile-shape refusals, the time-out messages, and the release of every
// resource on every path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

// The host mark register: each non-zero value the host writes here must be cleared to 0 by the
// device before the host goes on, as the time-out messages ("expected 0, observed 1") show.
constexpr std::uint32_t kHostMark = 0x302C;

// The marks the host wrote to 0x302C other than 0.
std::vector<std::uint32_t> marks(Sim& sim) {
  std::vector<std::uint32_t> out;
  for (const auto v : sim.writes_to(kHostMark)) {
    // Any writes of 0 are dropped, so only the marks themselves are compared; with 64 tiles and
    // final_mark 0 this leaves {1, 1, 1}.
    if (v != 0) out.push_back(v);
  }
  return out;
}

TEST(Load, SixtyFourTilesAreOneBatchAndInitialMarkOne) {
  Sim sim;
  const auto app = make_app(64);
  ASSERT_TRUE(sim.load(app)) << outcome(sim.load(app));
  EXPECT_EQ(sim.model().batches().size(), 1u);
  // With one batch, the three marks are batch 0's, the execute sentinel's and the initial sync's,
  // in the order the MarkTimeouts cases #1, #2 and #3 fail them; the sync mark equals the batch
  // count, 1.
  EXPECT_EQ(marks(sim), (std::vector<std::uint32_t>{1, 1, 1}));
  expect_tiles_loaded(sim.model(), app);
  EXPECT_TRUE(sim.model().driver().slots().empty());
  EXPECT_TRUE(sim.model().exchange_buffers().restored());
  // 0x3044 receives 0x800 exactly once in this load; the device side records a HostInterface
  // violation when this write is missing.
  EXPECT_EQ(sim.writes_to(0x3044), std::vector<std::uint32_t>{0x800});
}

TEST(Load, TwoThousandFortyEightTilesAreThirtyTwoBatchesAndMarkThirtyTwo) {
  Sim sim;
  // 40-byte images keep the 2048-tile load small, since each is raised to the 17-frame minimum
  // anyway.
  const auto app = make_app(2048, 40);
  ASSERT_TRUE(sim.load(app));
  EXPECT_EQ(sim.model().batches().size(), 32u);
  const auto m = marks(sim);
  // 32 batch marks, one execute-sentinel mark and one initial-sync mark give 32 + 1 + 1 = 34; the
  // last, the sync mark, is the batch count 32.
  ASSERT_EQ(m.size(), 34u);
  EXPECT_EQ(m.back(), 32u);
  expect_tiles_loaded(sim.model(), app);
  // Batch b holds tiles 64b … 64b + 63 in package order.
  EXPECT_EQ(sim.model().batches()[31][63].tile, 2047u);
  // Batch 5 starts at package index 64 × 5 = 320, which here is also the physical tile.
  EXPECT_EQ(sim.model().batches()[5][0].tile, 320u);
}

TEST(Load, FinalMarkReplacesTheBatchCount) {
  Sim sim;
  const auto app = make_app(128);
  ASSERT_TRUE(sim.load(app, 7));
  // Two batches write marks 1 and 1 and the sentinel writes 1; the non-zero final_mark 7 then
  // stands in the sync mark's place instead of the batch count 2.
  EXPECT_EQ(marks(sim), (std::vector<std::uint32_t>{1, 1, 1, 7}));
  expect_tiles_loaded(sim.model(), app);
}

TEST(Load, TilesInPackageOrderNotPhysicalOrder) {
  Sim sim;
  const auto app = make_app(0, 0, [](package_writer::PackageBuilder& b) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      // Physical numbers fall from 2047 by 31 each (2047, 2016, …, 94), all distinct and
      // descending, while image sizes grow by 1000 bytes per tile.
      const std::uint32_t physical = 2047 - 31 * i;
      auto& tile = b.add_tile(physical, 0x4C010);
      b.add_segment(tile, 0x4C010, pattern(physical, 500 + i * 1000));
    }
  });
  ASSERT_TRUE(sim.load(app)) << outcome(sim.load(app));
  // Slot 1 holds package tile 1, physical 2016, so slots follow package order instead of being
  // sorted by physical number.
  EXPECT_EQ(sim.model().batches()[0][1].tile, 2047u - 31);
  expect_tiles_loaded(sim.model(), app);
}

TEST(Load, SlotTableOffsetsFollowEachOtherFromTheFirstImage) {
  Sim sim;
  // Images of growing size, so every slot's frame count differs.
  const auto app = make_app(0, 0, [](package_writer::PackageBuilder& b) {
    for (std::uint32_t t = 0; t < 64; ++t) {
      auto& tile = b.add_tile(t, 0x4C010);
      b.add_segment(tile, 0x4C010, pattern(t, 16000 + t * 5000));
    }
  });
  ASSERT_TRUE(sim.load(app));
  const auto& table = sim.model().batches().at(0);
  ASSERT_EQ(table.size(), 64u);
  // The slot table fills the first 0x1000 bytes of the transport, so slot 0's image starts right
  // after it.
  EXPECT_EQ(table[0].offset, 0x1000u);
  for (std::size_t s = 0; s + 1 < table.size(); ++s) {
    // Each slot takes 1024 transport bytes per frame; slot 0 (16,000 bytes, raised to 16,692) has
    // 17 frames, so slot 1 begins at 0x1000 + 17 × 1024 = 0x5400.
    EXPECT_EQ(table[s + 1].offset, table[s].offset + 1024 * table[s].frames) << "slot " << s;
    // The frame count is the image size, raised to the 16,692-byte minimum, divided by 992 and
    // rounded up; slot 1's 21,000 bytes give (21,000 + 991) / 992 = 22 frames.
    EXPECT_EQ(table[s].frames, (std::max<std::size_t>(16000 + s * 5000, 16692) + 991) / 992) << "slot " << s;
  }
  expect_tiles_loaded(sim.model(), app);
}

TEST(Load, TilesOfSeveralSegmentsLoadWithTheirGapsAndZeroFilledMemory) {
  Sim sim;
  // Segments listed out of address order, gaps that cross frame boundaries,
  // memory past the stored bytes, an image shorter than the minimum and one
  // whose last stored byte is the last byte of a frame.
  const auto app = make_app(0, 0, [](package_writer::PackageBuilder& b) {
    for (std::uint32_t t = 0; t < 64; ++t) {
      auto& tile = b.add_tile(t, 0x4C010);
      // Shifting each tile by 37 bytes moves the gaps and segment ends to different frame offsets
      // in every tile.
      const std::uint32_t shift = t * 37;
      // The fourth argument exceeds the stored bytes, so the memory after them must read back as
      // zeros; this segment is added before the lower one.
      b.add_segment(tile, 0x4C010 + 5000 + shift, pattern(t + 100, 3000 + t), 4000 + t);
      b.add_segment(tile, 0x4C010, pattern(t, 900 + shift), 1100 + shift);
      // Even tiles end at image byte 20 × 992 − 1, the last byte of frame 19, giving 20 frames.
      // Odd tiles end at most at 5000 + 37 × 63 + 4063 = 11,394 bytes, below the minimum.
      if (t % 2 == 0) b.add_segment(tile, 0x4C010 + 20 * 992 - 10, pattern(t + 200, 10));
    }
  });
  ASSERT_TRUE(sim.load(app)) << outcome(sim.load(app));
  expect_tiles_loaded(sim.model(), app);
}

struct BatchSizesCase {
  const char* name;
  // One image size per batch of 64 tiles; tile t takes sizes[t / 64].
  std::vector<std::size_t> image_bytes;  // per batch
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const BatchSizesCase& c, std::ostream* os) { *os << c.name; }

class BatchSizes : public testing::TestWithParam<BatchSizesCase> {};

// Each batch leaves the transport holding only its slot table and its
// images (the simulated device records any other non-zero byte), whether
// it writes less or more of the transport than the batch before it.
TEST_P(BatchSizes, LeaveNothingOfTheBatchBefore) {
  Sim sim;
  const auto& sizes = GetParam().image_bytes;
  const auto app = make_app(0, 0, [&](package_writer::PackageBuilder& b) {
    // 64 tiles per listed size, so a case yields exactly sizes.size() batches.
    for (std::uint32_t t = 0; t < 64 * sizes.size(); ++t) {
      auto& tile = b.add_tile(t, 0x4C010);
      b.add_segment(tile, 0x4C010, pattern(t, sizes[t / 64]));
    }
  });
  ASSERT_TRUE(sim.load(app)) << outcome(sim.load(app));
  EXPECT_EQ(sim.model().batches().size(), sizes.size());
  expect_tiles_loaded(sim.model(), app);
}

// 200,000 bytes need 202 frames per tile, about 13 MB of transport, while 100 bytes need only the
// 17-frame minimum. In "shrinking", most of what the first batch wrote therefore lies past the end
// of the later batches.
INSTANTIATE_TEST_SUITE_P(Load, BatchSizes,
                         testing::Values(BatchSizesCase{"shrinking", {200000, 30000, 100}},
                                         BatchSizesCase{"growing", {100, 30000, 200000}},
                                         BatchSizesCase{"large_small_large", {150000, 100, 150000}}),
                         [](const testing::TestParamInfo<BatchSizesCase>& info) {
                           // Test names take the case names, e.g.
                           // Load/BatchSizes.LeaveNothingOfTheBatchBefore/shrinking.
                           return std::string(info.param.name);
                         });

TEST(Load, HundredByteImageIsZeroExtendedToSeventeenFrames) {
  Sim sim;
  const auto app = make_app(64, 100);
  ASSERT_TRUE(sim.load(app));
  // 100 bytes are raised to the 16,692-byte minimum, and (16,692 + 991) / 992 = 17 frames.
  for (const auto& slot : sim.model().batches().at(0)) EXPECT_EQ(slot.frames, 17u);
  expect_tiles_loaded(sim.model(), app);
}

TEST(Load, ImageNeedingSixHundredFortyFourFramesIsRefused) {
  Sim sim;
  // 643 × 992 + 1 bytes: one byte more than the secondary loader accepts.
  const auto app = make_app(64, 100, [](package_writer::PackageBuilder& b) {
    b.tiles[10].segments.clear();
    // Only 16 bytes are stored, but the memory size is 637,857 bytes; (637,857 + 991) / 992 = 644
    // frames. The 643 allowed frames end at 0x4C010 + 643 × 992 = 0xE7BB0, the address in the
    // message.
    b.add_segment(b.tiles[10], 0x4C010, pattern(10, 16), 643 * 992 + 1);
  });
  auto r = sim.load(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid device data: tile 10 application image needs 644 frames, but the secondary loader accepts at "
            "most 643; image ends beyond 0xe7bb0");
  expect_released(sim.model());
  // The refusal comes before any batch is submitted.
  EXPECT_TRUE(sim.model().batches().empty());
}

TEST(Load, ImageOfExactlySixHundredFortyThreeFramesLoads) {
  Sim sim;
  const auto app = make_app(64, 100, [](package_writer::PackageBuilder& b) {
    b.tiles[63].segments.clear();
    // 643 × 992 = 637,856 bytes fill exactly 643 frames with no rounding, the largest image
    // accepted.
    b.add_segment(b.tiles[63], 0x4C010, pattern(63, 643 * 992));
  });
  ASSERT_TRUE(sim.load(app));
  EXPECT_EQ(sim.model().batches()[0][63].frames, 643u);
  expect_tiles_loaded(sim.model(), app);
}

struct AddressCase {
  const char* name;
  std::function<void(package_writer::PackageBuilder&)> edit;
  std::string message;
};

class SecondaryLoaderAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(SecondaryLoaderAddress, TileMustBeginAt0x4C010) {
  Sim sim;
  // With 128 tiles the tile count is whole batches, so only the start address is at fault.
  const auto app = make_app(128, 100, GetParam().edit);
  auto r = sim.load(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), GetParam().message);
  expect_released(sim.model());
}

// The messages print start addresses in decimal: 311,296 is 0x4C000 and 311,328 is 0x4C020. A
// zero-length segment still sets where the tile begins, and a tile without segments has no start
// (None).
INSTANTIATE_TEST_SUITE_P(
    Load, SecondaryLoaderAddress,
    testing::Values(
        AddressCase{"below", [](auto& b) { b.add_segment(b.tiles[70], 0x4C000, pattern(1, 16)); },
                    "invalid device data: tile 70 begins at Some(311296), not secondary-loader address 0x4c010"},
        AddressCase{"above",
                    [](auto& b) {
                      b.tiles[3].segments.clear();
                      b.add_segment(b.tiles[3], 0x4C020, pattern(1, 16));
                    },
                    "invalid device data: tile 3 begins at Some(311328), not secondary-loader address 0x4c010"},
        AddressCase{"empty_segment_counts", [](auto& b) { b.add_segment(b.tiles[0], 0x4C000, {}, 0); },
                    "invalid device data: tile 0 begins at Some(311296), not secondary-loader address 0x4c010"},
        AddressCase{"no_segments", [](auto& b) { b.tiles[127].segments.clear(); },
                    "invalid device data: tile 127 begins at None, not secondary-loader address 0x4c010"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Load, TileCountsThatAreNotWholeBatchesAreRefusedBeforeTheAutoloader) {
  // 63 and 65 are not multiples of 64; 2112 is 33 whole batches yet gets the same refusal.
  for (const std::uint32_t tiles : {63u, 65u, 2112u}) {
    Sim sim;
    // Clearing the log drops the accesses made while opening the device, so the check below sees
    // only those of the load.
    sim.events().clear();
    auto r = sim.load(make_app(tiles, 8));
    ASSERT_FALSE(r) << tiles;
    EXPECT_EQ(r.error().message(), "invalid device data: tile count is not complete loader batches") << tiles;
    // No register was touched, so the count check runs before the bootloader is installed.
    EXPECT_TRUE(sim.events().register_accesses().empty()) << tiles;
    EXPECT_EQ(sim.model().autoloader().commands(), 0u);
  }
}

TEST(Load, NoTilesIsRefusedByValidationBeforeTheAutoloader) {
  Sim sim;
  package::Application app = make_app(64);
  // The application is built valid and emptied afterwards, so only the loader's validation sees an
  // application with no tiles.
  app.tiles.clear();
  sim.events().clear();
  auto r = sim.load(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "package error: invalid package: application has no tiles");
  EXPECT_TRUE(sim.events().register_accesses().empty());
}

TEST(Load, InvalidPackageIsAPackageError) {
  Sim sim;
  package::Application app = make_app(64);
  // Giving tile 1 the physical number of tile 0 makes two tiles claim tile 0.
  app.tiles[1].physical_tile = 0;
  auto r = sim.load(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "package error: invalid package: duplicate physical tile 0");
}

TEST(Load, BootloaderGoesThroughTheAutoloaderIntoEveryTile) {
  Sim sim;
  const auto app = make_app(64);
  const auto boot = bootloader_file(1500);
  ASSERT_TRUE(sim.load(app, 0, boot));
  const auto image = pattern(99, 1500);
  std::vector<std::uint8_t> padded(image);
  // The autoloader keeps the bootloader zero-padded to a whole KiB: 1500 bytes become 2048.
  padded.resize(2048, 0);
  EXPECT_EQ(sim.model().autoloader().image(), padded);
  EXPECT_EQ(sim.model().autoloader().copied_tiles(), 64u);
  // 2048 bytes upload as 2048 / 4 = 512 words through 0x2070.
  EXPECT_EQ(sim.writes_to(0x2070).size(), 512u);
  EXPECT_EQ(sim.writes_to(0x206C), (std::vector<std::uint32_t>{0x2000800, 0x209C002}));
  EXPECT_EQ(sim.writes_to(0x2068), (std::vector<std::uint32_t>{0, 0x10013F, 0x7F3F}));
  // The first 16 bytes of each tile's memory still hold the bootloader's.
  EXPECT_EQ(sim.model().tile_memory().read(9, 0x4C000, 16),
            std::vector<std::uint8_t>(image.begin(), image.begin() + 16));
  // One read-back of the status after every 32 words (plus the polls).
  std::size_t reads_between = 0;
  bool uploading = false;
  for (const auto& e : sim.events().all()) {
    // Counting starts at the first upload word and stops at the first write to 0x206C, so reads
    // outside that span are not counted.
    if (e.kind == sim::EventKind::Write && e.code == 0x2070) uploading = true;
    if (e.kind == sim::EventKind::Write && e.code == 0x206C) break;
    if (uploading && e.kind == sim::EventKind::Read && e.code == 0x2068) ++reads_between;
  }
  // 512 words with one status read per 32 words give 16.
  EXPECT_EQ(reads_between, 16u);
}

TEST(Load, BusyAutoloaderTimesOutWithEverythingReleased) {
  // Busy from the start, or only on its second command (the copy into the tiles).
  for (const char* device : {"sim:autoloader-busy-us=forever", "sim:autoloader-hang=2"}) {
    // Names the device text in any failure, since both devices run in one test.
    SCOPED_TRACE(device);
    Sim sim(device);
    auto r = sim.load(make_app(64));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "device timeout: hardware autoloader");
    // The autoloader wait gives up after 2 simulated seconds.
    EXPECT_EQ(sim.events().last_wait(), std::chrono::seconds(2));
    // A device busy forever never takes a second command; with hang=2 the first completes and the
    // second hangs, so two were issued.
    EXPECT_EQ(sim.model().autoloader().commands(), std::string_view(device).ends_with("=2") ? 2u : 1u);
    expect_released(sim.model());
  }
}

struct TimeoutCase {
  const char* name;
  const char* device;
  std::uint32_t tiles;
  // The expected message nests the wait's own error inside the loader step that waited.
  std::string message;
};

class MarkTimeouts : public testing::TestWithParam<TimeoutCase> {};

TEST_P(MarkTimeouts, NestTheWaitsWholeMessage) {
  // The "#n" suffix picks which host mark goes unacknowledged. For 64 tiles, #1 is batch 0, #2 the
  // execute sentinel and #3 the initial sync. For 128 tiles, #2 is batch 1 and #4 the sync, whose
  // value is the batch count 2.
  Sim sim(GetParam().device);
  const auto app = make_app(GetParam().tiles);
  auto r = sim.load(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(r.error().message(), GetParam().message);
  // The simulated time the failing wait took.
  EXPECT_EQ(sim.events().last_wait(), std::chrono::seconds(10));
  expect_released(sim.model());
}

INSTANTIATE_TEST_SUITE_P(
    Load, MarkTimeouts,
    testing::Values(
        TimeoutCase{"first_batch", "sim:no-ack=0x302c#1", 64,
                    "device timeout: bootloader batch 0: device timeout: HSP register 0x302c: expected 0, observed 1"},
        TimeoutCase{"second_batch", "sim:no-ack=0x302c#2", 128,
                    "device timeout: bootloader batch 1: device timeout: HSP register 0x302c: expected 0, observed 1"},
        TimeoutCase{"sentinel", "sim:no-ack=0x302c#2", 64,
                    "device timeout: execute sentinel: device timeout: HSP register 0x302c: expected 0, observed 1"},
        TimeoutCase{"initial_sync", "sim:no-ack=0x302c#3", 64,
                    "device timeout: application initial sync: device timeout: HSP register 0x302c: expected 0, "
                    "observed 1"},
        TimeoutCase{"initial_sync_of_two_batches", "sim:no-ack=0x302c#4", 128,
                    "device timeout: application initial sync: device timeout: HSP register 0x302c: expected 0, "
                    "observed 2"},
        TimeoutCase{"before_the_execute_sentinel", "sim:raise-mark=0x302c#1", 64,
                    "device timeout: before execute sentinel: device timeout: HSP register 0x302c: expected 0, "
                    "observed 5"},
        TimeoutCase{"before_the_execute_sentinel_of_two_batches", "sim:raise-mark=0x302c#2:9", 128,
                    "device timeout: before execute sentinel: device timeout: HSP register 0x302c: expected 0, "
                    "observed 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that raises the host mark by itself once the last batch was
// acknowledged: the wait before the execute sentinel sees it.
class RaisingBackend final : public driver::Backend {
 public:
  explicit RaisingBackend(sim::SimDevice& sim) : sim_(sim) {}
  int open_node(const char* p, int f) override { return sim_.open_node(p, f); }
  void* map_window(int fd, std::size_t n) override { return sim_.map_window(fd, n); }
  void unmap_window(void* w, std::size_t n) noexcept override { sim_.unmap_window(w, n); }
  void close_node(int fd) noexcept override { sim_.close_node(fd); }
  int ioctl(int fd, std::uint64_t r, std::uint64_t a) override { return sim_.ioctl(fd, r, a); }
  std::uint32_t load32(void* w, std::uint32_t offset) noexcept override {
    // Every call is forwarded to the simulator; only reads of the host mark are altered.
    const std::uint32_t value = sim_.load32(w, offset);
    if (offset != kHostMark) return value;
    // Once raised, every later read of 0x302C returns 5, so the wait before the execute sentinel
    // never sees 0.
    if (raised_) return 5;
    // The host's wait sees the batch acknowledged once, then the mark is back.
    if (value == 0 && sim_.model().batches().size() == 1) raised_ = true;
    return value;
  }
  void store32(void* w, std::uint32_t o, std::uint32_t v) noexcept override { sim_.store32(w, o, v); }
  void fence() noexcept override { sim_.fence(); }
  std::chrono::nanoseconds monotonic_now() noexcept override { return sim_.monotonic_now(); }
  void poll_sleep(std::chrono::nanoseconds d) noexcept override { sim_.poll_sleep(d); }

 private:
  sim::SimDevice& sim_;
  // Set once and never cleared for the backend's lifetime.
  bool raised_ = false;
};

TEST(Load, MarkStillRaisedBeforeTheExecuteSentinelTimesOut) {
  sim::SimDevice sim;
  RaisingBackend backend(sim);
  // The device is opened on the wrapping backend instead of through Sim, so every register read
  // passes through load32 above.
  auto device = driver::Device::open(backend, "sim");
  ASSERT_TRUE(device);
  auto loader = driver::Loader::create(*device, bootloader_file());
  ASSERT_TRUE(loader);
  auto r = loader->load(make_app(64), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "device timeout: before execute sentinel: device timeout: HSP register 0x302c: expected 0, observed 5");
  expect_released(sim.model());
}

TEST(Load, FinalMarkAboveSixteenBitsFailsAfterTheTransfer) {
  Sim sim;
  const auto app = make_app(64);
  // 0x10000 is one above the largest 16-bit value, 0xFFFF.
  auto r = sim.load(app, 0x10000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid device data: HSP mark out of range");
  // Batch 0's and the execute sentinel's marks were written; the refusal comes where the sync mark
  // would be, after the tiles were transferred.
  EXPECT_EQ(marks(sim), (std::vector<std::uint32_t>{1, 1}));
  expect_released(sim.model());
}

TEST(Load, TransportThatCannotBeAttachedReleasesTheBuffer) {
  // Attaching the host buffer fails with ENOMEM, OS error 12.
  Sim sim("sim:fail=attach-buffer:ENOMEM");
  auto r = sim.load(make_app(64));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "attach host buffer: Cannot allocate memory (os error 12)");
  expect_released(sim.model());
  // The guard was never created: the exchange buffers were never touched.
  EXPECT_EQ(sim.model().exchange_buffers().holds(), 0u);
}

TEST(Load, ReleaseOrderIsGuardThenAttachment) {
  Sim sim("sim:no-ack=0x302c#1");
  ASSERT_FALSE(sim.load(make_app(64)));
  const auto& events = sim.events().all();
  // Each index ends as the last event of its kind: a write to 0x2000, or the detach ioctl.
  std::size_t ccsr_restore = 0, detach = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == sim::EventKind::Write && events[i].code == 0x2000) ccsr_restore = i;
    if (events[i].kind == sim::EventKind::Ioctl && events[i].code == 0xC008ED0C) detach = i;
  }
  // Index 0 stands for not found, so the restore must be a later event.
  EXPECT_GT(ccsr_restore, 0u);
  EXPECT_GT(detach, ccsr_restore);
}

TEST(Load, LogRecordsOfASuccessfulLoad) {
  Sim sim;
  const auto app = make_app(128);
  // Debug level and JSON records are switched on only around this load, then set back to the quiet
  // default for the other tests.
  log::configure("debug", log::Format::Json);
  testing::internal::CaptureStdout();
  const auto r = sim.load(app, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  log::configure("warn", log::Format::Plain);
  ASSERT_TRUE(r);
  std::vector<nlohmann::json> records;
  std::istringstream in(out);
  // Each stdout line is one JSON record; only its "fields" object is kept.
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line)["fields"]);
  ASSERT_EQ(records.size(), 5u) << out;
  EXPECT_EQ(records[0]["message"], "loading application");
  EXPECT_EQ(records[0]["tile_count"], 128);
  EXPECT_EQ(records[0]["final_mark"], 0);
  EXPECT_EQ(records[1]["message"], "installing secondary bootloader");
  // The 1000-byte default bootloader is reported as 1024 bytes, a whole KiB, just as 1500 bytes
  // become 2048 in the autoloader.
  EXPECT_EQ(records[1]["bootloader_bytes"], 1024);
  EXPECT_EQ(records[2]["message"], "submitting application tile batch");
  EXPECT_EQ(records[3]["batch"], 1);
  EXPECT_EQ(records[3]["first_tile"], 64);
  // 0x1000 bytes of slot table plus 64 tiles × 17 frames × 1024 bytes give 1,118,208 bytes for
  // 100-byte images.
  EXPECT_EQ(records[3]["transport_bytes"], 0x1000 + 64 * 17 * 1024);
  EXPECT_EQ(records[4]["message"], "application loaded and initial synchronization completed");
  EXPECT_EQ(records[4]["tile_count"], 128);
}

TEST(Load, LoadingTwiceOnOneDeviceWorks) {
  Sim sim;
  const auto first = make_app(64, 3000);
  ASSERT_TRUE(sim.load(first));
  const auto second = make_app(128, 200);
  // A second load of a different shape on the same device must succeed; the violation count is
  // printed if it does not.
  ASSERT_TRUE(sim.load(second, 3)) << sim.model().violations().size();
  expect_tiles_loaded(sim.model(), second);
}

}  // namespace
}  // namespace zyr::test
