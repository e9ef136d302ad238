// The simulated device's side of loading, driven by hand: each breach of
// the contract the device would notice is recorded as a protocol violation
// and the device stops acknowledging; well-formed input is taken.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/registers.hpp"
#include "driver/device/host_buffer.hpp"
#include "driver/loading/exchange_buffer.hpp"
#include "driver/loading/framing.hpp"
#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

using sim::ProtocolRule;
// Every tile takes the 17 frames of the minimum image (16,692 bytes).
constexpr std::uint32_t kFrames = 17;
// Room for the 4 KiB slot table, 64 slots of 17 frames and 4096 spare bytes for residue past the
// images: 0x1000 + 1,114,112 + 4096 = 1,122,304 bytes.
constexpr std::size_t kTransport = 0x1000 + 64 * kFrames * 1024 + 4096;

// Stores the word in host byte order at any alignment.
void put_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Transport offset of frame `frame` of batch slot `slot`.
constexpr std::size_t frame_at(std::uint32_t slot, std::uint32_t frame = 0) {
  // Slot 1 starts at 0x1000 + 17 × 1024 = 0x5400; frame_at(64) is the first byte after the last
  // slot.
  return 0x1000 + (slot * kFrames + frame) * 1024;
}

// One batch of 64 minimum-image tiles, written the way the loader does.
void write_batch(std::span<std::uint8_t> t) {
  for (std::uint32_t s = 0; s < 64; ++s) {
    const std::size_t at = frame_at(s);
    // Slot entry s is 8 bytes at 8 × s: the transport offset of its first frame, then its frame
    // count. The 64 entries end at 0x200, well inside the 0x1000 table area.
    put_u32(t.data() + 8 * s, static_cast<std::uint32_t>(at));
    put_u32(t.data() + 8 * s + 4, kFrames);
    // 16,692 bytes is exactly the minimum image, so each tile fills its 17 frames.
    ASSERT_TRUE(driver::frame_tile_into(s, pattern(s, 16692), t.subspan(at, kFrames * 1024)));
  }
}

struct ProtocolCase {
  const char* name;
  std::function<void(std::span<std::uint8_t>)> corrupt;  // applied to a good batch
  std::optional<ProtocolRule> rule;                      // none: taken and acknowledged
  std::uint32_t slot = 0;
  // False skips the ExchangeBufferGuard, so the device sees the exchange buffers not held.
  bool hold_exchange_buffers = true;
  bool write_host_interface = true;
  std::uint32_t mark = 1;
  bool mark_twice = false;  // a second mark without waiting for the first to clear
};

class DeviceSide : public testing::TestWithParam<ProtocolCase> {};

TEST_P(DeviceSide, NoticesBreaches) {
  const ProtocolCase& c = GetParam();
  Sim sim("sim:tiles=64");
  auto loader = driver::Loader::create(*sim.device, bootloader_file());
  ASSERT_TRUE(loader);
  // The bootloader is copied into the 64 tiles before any batch, as in a full load.
  ASSERT_TRUE(loader->install_bootloader(64));
  if (c.write_host_interface) {
    ASSERT_TRUE(sim.device->write_config(0x3044, 0x800));
  }
  auto transport = driver::HostBuffer::create(kTransport);
  ASSERT_TRUE(transport);
  auto attachment = driver::BufferAttachment::create(*sim.device, c.slot, transport->data(), transport->size());
  ASSERT_TRUE(attachment);
  std::optional<driver::ExchangeBufferGuard> guard;
  if (c.hold_exchange_buffers) {
    auto g = driver::ExchangeBufferGuard::create(*sim.device);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->restore_primary());
    guard.emplace(std::move(*g));
  }
  write_batch(transport->bytes_mut());
  if (c.corrupt) c.corrupt(transport->bytes_mut());
  // The fence sits between the last transport write and the mark that tells the device to read it.
  sim.device->fence();
  ASSERT_TRUE(sim.device->set_mark(c.mark));
  if (c.mark_twice) {
    ASSERT_TRUE(sim.device->set_mark(c.mark));
  }
  // Acknowledgement means the device clears the host mark to 0 within 10 seconds.
  const auto waited = sim.device->wait_mark(contract::kHostMarkRegister, 0, std::chrono::seconds(10));

  if (!c.rule) {
    EXPECT_TRUE(waited) << outcome(waited);
    EXPECT_TRUE(sim.model().violations().empty());
    // Tile 63, the last slot, must hold its image, so the whole batch was taken.
    EXPECT_EQ(sim.model().tile_memory().read(63, 0x4C010, 16692), pattern(63, 16692));
    return;
  }
  EXPECT_FALSE(waited) << "a device that met a breach acknowledged the mark";
  ASSERT_EQ(sim.model().violations().size(), 1u);
  EXPECT_EQ(sim.model().violations()[0].rule, *c.rule) << sim.model().violations()[0].detail;
  // Halted: not even the other register's marks are taken any more.
  ASSERT_TRUE(sim.device->write_sync_mark(contract::kDeviceMarkRegister, 1));
  EXPECT_FALSE(sim.device->wait_mark(contract::kDeviceMarkRegister, 0, std::chrono::milliseconds(50)));
}

// Frame word +0 is the frame index (frame 2 given 1), +4 the tile (64 does not exist on a 64-tile
// device), +8 the last-frame flag, +12 reserved, and byte +1020 must be 0xFF. Slot 63 given 22
// frames ends 5 KiB past the images, beyond the 4 KiB spare. 644 frames pass the 643 limit. 0xFF
// over the whole transport reads as an unexpected mark, while 0xFF over only the table is a
// sentinel breach.
INSTANTIATE_TEST_SUITE_P(
    Sim, DeviceSide,
    testing::Values(
        ProtocolCase{"well_formed_batch", {}, std::nullopt},
        ProtocolCase{"tail_not_ff", [](auto t) { t[frame_at(0, 7) + 1020] = 0xFE; }, ProtocolRule::FrameHeader},
        ProtocolCase{"wrong_index", [](auto t) { put_u32(t.data() + frame_at(0, 2), 1); }, ProtocolRule::FrameHeader},
        ProtocolCase{"reserved_word", [](auto t) { t[frame_at(0) + 12] = 1; }, ProtocolRule::FrameHeader},
        ProtocolCase{"tile_that_does_not_exist", [](auto t) { put_u32(t.data() + frame_at(9) + 4, 64); },
                     ProtocolRule::UnknownTile},
        ProtocolCase{"missing_last_frame_flag", [](auto t) { put_u32(t.data() + frame_at(63, kFrames - 1) + 8, 0); },
                     ProtocolRule::MissingLastFrame},
        ProtocolCase{"slot_offset_out_of_order", [](auto t) { put_u32(t.data() + 8 * 3, frame_at(5)); },
                     ProtocolRule::SlotTable},
        ProtocolCase{"slot_without_frames", [](auto t) { put_u32(t.data() + 8 * 63 + 4, 0); }, ProtocolRule::SlotTable},
        ProtocolCase{"slot_past_the_transport", [](auto t) { put_u32(t.data() + 8 * 63 + 4, kFrames + 5); },
                     ProtocolRule::SlotTable},
        ProtocolCase{"too_many_frames", [](auto t) { put_u32(t.data() + 8 * 63 + 4, 644); }, ProtocolRule::FrameLimit},
        ProtocolCase{"transport_in_slot_1", {}, ProtocolRule::TransportMissing, 1},
        ProtocolCase{"exchange_buffers_not_held", {}, ProtocolRule::ExchangeBuffers, 0, false},
        ProtocolCase{"no_host_interface_write", {}, ProtocolRule::HostInterface, 0, true, false},
        ProtocolCase{"mark_other_than_one", {}, ProtocolRule::UnexpectedMark, 0, true, true, 2},
        ProtocolCase{"sentinel_before_the_batch", [](auto t) { std::memset(t.data(), 0xFF, t.size()); },
                     ProtocolRule::UnexpectedMark},
        ProtocolCase{"residue_between_the_slot_table_and_the_images", [](auto t) { t[0x800] = 1; },
                     ProtocolRule::TransportResidue},
        ProtocolCase{"residue_after_the_images", [](auto t) { t[frame_at(64) + 100] = 0x5A; },
                     ProtocolRule::TransportResidue},
        ProtocolCase{"fewer_frames_than_the_minimum_image",
                     [](auto t) {
                       // Slot 63 is cut to 16 frames, one short of the 17 the minimum image needs.
                       put_u32(t.data() + 8 * 63 + 4, kFrames - 1);
                       // Frame 15 now carries the last-frame flag, so the shortened image is
                       // otherwise well formed.
                       put_u32(t.data() + frame_at(63, kFrames - 2) + 8, 0x08000000);
                       // Frame 16 is zeroed so it is not counted as residue, leaving only the
                       // minimum-image rule broken.
                       std::memset(t.data() + frame_at(63, kFrames - 1), 0, 1024);
                     },
                     ProtocolRule::MinimumImage},
        ProtocolCase{"sentinel_over_the_slot_table_only", [](auto t) { std::memset(t.data(), 0xFF, 0x1000); },
                     ProtocolRule::ExecuteSentinel},
        ProtocolCase{"mark_before_the_last_one_cleared", {}, ProtocolRule::EarlyMark, 0, true, true, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Autoloader, CommandsMustMatchTheImageAndTheDevice) {
  {
    // A copy to more tiles than the device has.
    Sim sim("sim:tiles=64");
    auto loader = driver::Loader::create(*sim.device, bootloader_file());
    ASSERT_TRUE(loader);
    // The host side still reports success for the copy to 128 tiles; the breach is recorded by the
    // device, and nothing is copied.
    EXPECT_TRUE(loader->install_bootloader(128));
    ASSERT_EQ(sim.model().violations().size(), 1u);
    EXPECT_EQ(sim.model().violations()[0].rule, ProtocolRule::AutoloaderCommand);
    EXPECT_EQ(sim.model().autoloader().copied_tiles(), 0u);
  }
  {
    // An upload that is not whole KiB, kept with the arguments of 1 KiB.
    Sim sim;
    const auto& d = *sim.device;
    ASSERT_TRUE(d.write_config(0x2068, 0));
    // 255 words are 1020 bytes, short of a whole KiB, with a status read after every 32nd word as
    // in a full load.
    for (int i = 0; i < 255; ++i) {
      ASSERT_TRUE(d.write_config(0x2070, i));
      if (i % 32 == 31) {
        ASSERT_TRUE(d.read_config(0x2068));
      }
    }
    ASSERT_TRUE(d.read_config(0x2068));
    ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
    ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
    ASSERT_EQ(sim.model().violations().size(), 1u);
    EXPECT_EQ(sim.model().violations()[0].rule, ProtocolRule::AutoloaderCommand);
  }
  {
    // A copy command before any image was kept.
    Sim sim;
    // A fresh device has kept no image, so this copy command is a breach.
    ASSERT_TRUE(sim.device->write_config(0x206C, 0x209C001));
    ASSERT_TRUE(sim.device->write_config(0x2068, 0x7F3F));
    ASSERT_EQ(sim.model().violations().size(), 1u);
    EXPECT_EQ(sim.model().violations()[0].rule, ProtocolRule::AutoloaderCommand);
  }
}

TEST(Autoloader, ViolationsAreLoggedWhenTheNodeIsClosed) {
  log::configure("warn", log::Format::Plain);
  testing::internal::CaptureStdout();
  {
    // The violation is logged only when this Sim is destroyed at the end of the block, so the
    // capture must span the whole block.
    Sim sim("sim:tiles=64");
    auto loader = driver::Loader::create(*sim.device, bootloader_file());
    ASSERT_TRUE(loader);
    (void)loader->install_bootloader(65);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Copying to 65 tiles on a 64-tile device breaks the autoloader-command rule.
  EXPECT_NE(out.find("simulated device protocol violation rule=autoloader-command"), std::string::npos) << out;
}

TEST(TileMemories, GrowOnlyAsFarAsWritten) {
  sim::TileMemories memories(2048);
  // Tile 2048 is out of range for 2048 tiles, and 0x4BFFF lies below the 0x4C000 base.
  EXPECT_FALSE(memories.write(2048, 0x4C000, pattern(0, 4)));
  EXPECT_FALSE(memories.write(0, 0x4BFFF, pattern(0, 4)));
  // Writes must end at or below 0xE8000: 0xE7FFE + 4 overruns it by 2, while 0xE7FFC + 4 ends
  // exactly there.
  EXPECT_FALSE(memories.write(0, 0xE7FFE, pattern(0, 4)));
  EXPECT_TRUE(memories.write(0, 0xE7FFC, pattern(0, 4)));
  EXPECT_TRUE(memories.write(5, 0x4C010, pattern(5, 10)));
  // Tile 5 grows from 0x4C000 only to the end of its write, 0x10 + 10 = 0x1A bytes; untouched tile
  // 6 holds none.
  EXPECT_EQ(memories.bytes(5).size(), 0x1Au);
  EXPECT_EQ(memories.bytes(6).size(), 0u);
  EXPECT_EQ(memories.read(5, 0x4C000, 32)[0x10], pattern(5, 1)[0]);
  // Reads past the written end return zeros.
  EXPECT_EQ(memories.read(5, 0x4C000, 32)[0x1A], 0);
  // Only tiles 0 and 5 hold memory: tile 0's 0x9C000 bytes up to 0xE8000 plus tile 5's 0x1A, far
  // below what 2048 full tiles would take.
  EXPECT_LT(memories.held_bytes(), 0xA0000u + 64);
}

}  // namespace
}  // namespace zyr::test
