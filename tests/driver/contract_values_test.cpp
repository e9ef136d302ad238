// The device contract's numbers, spelled out once against the documented
// values. Driver and simulated device share lib/contract, so a typo there
// would pass every exchange between them; this table is the one place that
// would notice.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/call_table.hpp"
#include "contract/frames.hpp"
#include "contract/loading.hpp"
#include "contract/registers.hpp"
#include "contract/requests.hpp"
#include "contract/tile_memory.hpp"
#include "contract/timeouts.hpp"

namespace zyr::test {
namespace {

// One checked number: a label for the failure message, the value compiled from the contract
// headers, and the value written down here by hand.
struct Value {
  const char* name;
  std::uint64_t actual;
  std::uint64_t documented;
};

TEST(Contract, EveryNumberIsTheDocumentedOne) {
  namespace c = contract;
  namespace rq = contract::request;
  // The table is compared entry by entry, so a wrong value names itself through its label. Some
  // entries follow from others: payload 992 = frame size 1024 minus the 16-byte header and the
  // 16-byte tail. The tail starts at 16 + 992 = 1008. Last register 0x7FFFC is the window size
  // 0x80000 minus one word. The call table address 0xE0000 plus its capacity 0x8000 reaches the
  // tile memory end 0xE8000.
  const Value values[] = {
      // Requests: type byte 0xED, direction and size fields included.
      {"attach", rq::kAttach, 0xC008ED0A},
      {"set ID", rq::kSetId, 0xC008ED0E},
      {"attach host buffer", rq::kAttachBuffer, 0xC008ED0B},
      {"detach host buffer", rq::kDetachBuffer, 0xC008ED0C},
      {"detach all host buffers", rq::kDetachAllBuffers, 0x0000ED12},
      {"mailbox", rq::kMailbox, 0xC008ED1F},
      {"stop monitoring", rq::kStopMonitoring, 0x0000ED22},
      {"start monitoring", rq::kStartMonitoring, 0x0000ED23},
      {"accumulate errors", rq::kAccumulateErrors, 0x0000ED24},
      {"notify reset", rq::kNotifyReset, 0x4004ED2D},
      {"set secondary ID", rq::kSetSecondaryId, 0x4008ED2F},
      {"mailbox reset command", c::kMailboxResetRequest, 0x4078020E},
      // Records.
      {"mailbox message size", sizeof(c::MailboxMessage), 20},
      {"mailbox argument size", sizeof(c::MailboxArgument), 16},
      {"mailbox argument received at", offsetof(c::MailboxArgument, received), 8},
      {"attach record size", sizeof(c::AttachBufferData), 16},
      {"attach record index at", offsetof(c::AttachBufferData, index), 0},
      {"attach record size at", offsetof(c::AttachBufferData, size), 4},
      {"attach record address at", offsetof(c::AttachBufferData, address), 8},
      // Register window and registers.
      {"window size", c::kWindowSize, 0x80000},
      {"last register", c::kLastRegister, 0x7FFFC},
      {"host mark register", c::kHostMarkRegister, 0x302C},
      {"device mark register", c::kDeviceMarkRegister, 0x3030},
      {"largest mark", c::kMaxMark, 0xFFFF},
      {"autoloader status", c::kAutoloaderStatus, 0x2068},
      {"autoloader argument", c::kAutoloaderArgument, 0x206C},
      {"autoloader data port", c::kAutoloaderData, 0x2070},
      {"autoloader busy bit", c::kAutoloaderBusy, 0x100},
      {"autoloader keep bit", c::kAutoloaderKeepImage, 0x100000},
      {"host-interface register", c::kHostInterfaceRegister, 0x3044},
      {"host-interface value", c::kHostInterfaceValue, 0x800},
      {"CCSR", c::xb::kCcsr, 0x2000},
      {"CCSR load bits", c::xb::kCcsrLoadBits, 0x402},
      {"exchange-buffer instances", c::xb::kInstances, 16},
      {"exchange-buffer instance 0", c::xb::address(0), 0x5404},
      {"exchange-buffer instance 1", c::xb::address(1), 0x5804},
      {"exchange-buffer instance 7", c::xb::address(7), 0x7004},
      {"exchange-buffer instance 8", c::xb::address(8), 0x1B804},
      {"exchange-buffer instance 9", c::xb::address(9), 0x1BC04},
      {"exchange-buffer instance 15", c::xb::address(15), 0x1D404},
      {"control word, request 0", c::xb::control(0), 0x2},
      {"control word, request 1", c::xb::control(1), 0x20820A},
      {"control word, request 63 (hold)", c::xb::kHoldWord, 0x7FFFFFA},
      {"operational word, instance 7", c::xb::operational(7), 0x2},
      {"operational word, instance 8", c::xb::operational(8), 0x20820A},
      // Loading.
      {"bootloader unit", c::kBootloaderUnit, 1024},
      {"bootloader limit", c::kBootloaderLimit, 4096},
      {"load pointer", c::kLoadPointer, 0x2000000},
      {"tile copy argument", c::kTileCopyArgument, 0x209C000},
      {"tiles per batch", c::kTilesPerBatch, 64},
      {"largest tile count", c::kMaxTiles, 2048},
      {"smallest image", c::kMinimumImage, 16692},
      {"transport size", c::kTransportSize, 0x2842000},
      {"transport slot", c::kTransportSlot, 0},
      {"slot entry size", c::kSlotEntrySize, 8},
      {"first image offset", c::kFirstImageOffset, 0x1000},
      {"execute sentinel byte", c::kExecuteSentinelByte, 0xFF},
      // Frames.
      {"frame size", c::kFrameSize, 1024},
      {"frame header", c::kFrameHeaderSize, 16},
      {"frame payload", c::kFramePayload, 992},
      {"frame payload at", c::kFramePayloadOffset, 16},
      {"frame tail at", c::kFrameTailOffset, 1008},
      {"frame tail size", c::kFrameTailSize, 16},
      {"frame tail byte", c::kFrameTailByte, 0xFF},
      {"last-frame flag", c::kLastFrameFlag, 0x08000000},
      {"frames per tile", c::kMaxFrames, 643},
      {"image end limit", c::kImageEndLimit, 0xE7BB0},
      // Tile memory map.
      {"tile memory base", c::kTileMemoryBase, 0x4C000},
      {"tile memory end", c::kTileMemoryEnd, 0xE8000},
      {"bootloader address", c::kBootloaderAddress, 0x4C000},
      {"secondary-loader address", c::kSecondaryLoaderAddress, 0x4C010},
      {"default link base", c::kDefaultLinkBase, 0x4C000},
      {"executable region end", c::kExecutableRegionEnd, 0x80000},
      {"call table tile", c::kCallTableTile, 0},
      {"call table address", c::kCallTableAddress, 0xE0000},
      {"call table capacity", c::kCallTableCapacity, 0x8000},
      {"call table header", c::kCallTableHeaderSize, 32},
      {"call record", c::kCallRecordSize, 32},
      {"call table slice", c::kTableSliceSize, 32},
      {"call table batch end", c::kBatchEndSize, 4},
      // Time-outs, in milliseconds.
      {"mark time-out", static_cast<std::uint64_t>(std::chrono::milliseconds(c::kMarkTimeout).count()), 10000},
      {"autoloader time-out", static_cast<std::uint64_t>(std::chrono::milliseconds(c::kAutoloaderTimeout).count()),
       2000},
  };
  // The cast to uint64 lets fields of any integer width and sizeof or offsetof results share one
  // comparison. The time-outs go through std::chrono::milliseconds, so they compare as millisecond
  // counts whatever duration type the contract uses.
  for (const auto& v : values) EXPECT_EQ(v.actual, v.documented) << v.name;
  // The call-table magic is compared as exactly eight bytes, so no terminating zero is needed or
  // checked.
  EXPECT_EQ(std::string(c::kCallTableMagic, 8), "ZYRCALL1");
}

}  // namespace
}  // namespace zyr::test
