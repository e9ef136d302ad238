// Loader::install_bootloader and Loader::load: see loader.hpp.
//
// The load owns three resources, created in this order and released in the
// reverse one on every path out, success or failure: the transport buffer,
// its registration as the transport slot, and the exchange-buffer guard.
// They are plain locals, so the language's destruction order is the release
// order.
//
// Each batch is written into the transport in one pass: the slot table at
// the start, and each tile's frames straight after the previous tile's,
// framed in place from the pieces of the tile's image in the package's
// blobs (no image is rebuilt in between). Every batch rewrites all
// kTilesPerBatch slot-table entries and the framed images back to back, so
// the only bytes that could still hold an earlier batch's data are those
// between the end of this batch's images and the end of the previous one's:
// only those are cleared, which leaves the buffer exactly as a full clear
// before the batch would, without writing the rest twice. The gap between
// the slot table and the first image is never written. The device's fence
// (Device::fence) orders all transport writes, the framing's streaming
// stores included, before the mark that tells the device to look.
#include "driver/loading/loader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "contract/loading.hpp"
#include "contract/registers.hpp"
#include "contract/timeouts.hpp"
#include "driver/device/host_buffer.hpp"
#include "driver/loading/exchange_buffer.hpp"
#include "driver/loading/framing.hpp"
#include "support/log.hpp"
#include "support/progress.hpp"

namespace zyr::driver {
namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A failed wait on the host mark, reported under the step it belongs to
// with the wait's whole displayed error inside.
DriverError step_timeout(std::string_view step, const DriverError& error) {
  return DriverError::timeout(fmt::format("{}: {}", step, error.message()));
}

DriverResult<void> wait_host_mark_clear(const Device& device) {
  return device.wait_mark(contract::kHostMarkRegister, 0, contract::kMarkTimeout);
}

// Frames one tile of a batch into the transport at `cursor` and fills its
// slot-table entry; returns the cursor after it.
DriverResult<std::size_t> place_tile(const package::Application& app, const package::TileImage& tile,
                                     std::uint32_t slot, std::size_t cursor, std::span<std::uint8_t> transport) {
  const std::uint32_t physical = tile.physical_tile;
  std::optional<std::uint32_t> lowest;
  for (const auto& segment : tile.segments) lowest = std::min(lowest.value_or(segment.address), segment.address);
  if (lowest != contract::kSecondaryLoaderAddress) {
    const std::string shown = lowest ? fmt::format("Some({})", *lowest) : std::string("None");
    return std::unexpected(DriverError::invalid(fmt::format("tile {} begins at {}, not secondary-loader address 0x{:x}",
                                                            physical, shown, contract::kSecondaryLoaderAddress)));
  }

  auto layout = app.tile_layout(tile);
  if (!layout) return std::unexpected(DriverError::package(layout.error()));
  const std::size_t image_size = std::max<std::size_t>(layout->size, contract::kMinimumImage);

  const std::size_t frames = frame_count(image_size);
  if (frames > contract::kMaxFrames) {
    return std::unexpected(DriverError::invalid(
        fmt::format("tile {} application image needs {} frames, but the secondary loader accepts at most {}; "
                    "image ends beyond 0x{:x}",
                    physical, frames, contract::kMaxFrames, contract::kImageEndLimit)));
  }
  const std::size_t framed_bytes = frames * contract::kFrameSize;
  if (framed_bytes > transport.size() - cursor)
    return std::unexpected(DriverError::invalid("tile batch exceeds transport"));

  put_u32(transport.data() + contract::kSlotEntrySize * slot, static_cast<std::uint32_t>(cursor));
  put_u32(transport.data() + contract::kSlotEntrySize * slot + 4, static_cast<std::uint32_t>(frames));
  if (auto r = frame_pieces_into(physical, layout->pieces, image_size, transport.subspan(cursor, framed_bytes)); !r) {
    return std::unexpected(r.error());
  }
  return cursor + framed_bytes;
}

}  // namespace

DriverResult<void> Loader::install_bootloader(std::uint32_t tile_count) const {
  const Device& device = *device_;
  const auto length = static_cast<std::uint32_t>(bootloader_.size());
  const auto kib = static_cast<std::uint32_t>(length / contract::kBootloaderUnit);
  const std::uint32_t zone = (length / 4 - 1) & 0x3F;
  log::debug(log::kDriver, "installing secondary bootloader",
             {{"tile_count", tile_count}, {"bootloader_bytes", length}});

  if (auto r = device.write_config(contract::kAutoloaderStatus, 0); !r) return r;
  for (std::size_t n = 0; n * 4 < bootloader_.size(); ++n) {
    const std::uint8_t* p = bootloader_.data() + n * 4;
    const std::uint32_t word = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    if (auto r = device.write_config(contract::kAutoloaderData, word); !r) return r;
    if ((n & 0x1F) == 0x1F) {
      if (auto r = device.read_config(contract::kAutoloaderStatus); !r) return std::unexpected(r.error());
    }
  }
  const std::uint32_t keep = zone | contract::kAutoloaderKeepImage | contract::kAutoloaderBusy;
  const std::uint32_t copy = zone | ((tile_count - 1) << 9) | contract::kAutoloaderBusy;
  if (auto r = device.write_config(contract::kAutoloaderArgument, (kib << 10) | contract::kLoadPointer); !r) return r;
  if (auto r = device.write_config(contract::kAutoloaderStatus, keep); !r) return r;
  if (auto r = device.wait_autoloader(contract::kAutoloaderTimeout); !r) return r;
  if (auto r = device.write_config(contract::kAutoloaderArgument, kib | contract::kTileCopyArgument); !r) return r;
  if (auto r = device.write_config(contract::kAutoloaderStatus, copy); !r) return r;
  return device.wait_autoloader(contract::kAutoloaderTimeout);
}

DriverResult<void> Loader::load(const package::Application& app, std::uint32_t final_mark) const {
  const Device& device = *device_;
  if (auto r = app.validate(); !r) return std::unexpected(DriverError::package(r.error()));
  const std::size_t tile_count = app.tiles.size();
  log::info(log::kDriver, "loading application", {{"tile_count", tile_count}, {"final_mark", final_mark}});
  if (tile_count == 0 || tile_count % contract::kTilesPerBatch != 0 || tile_count > contract::kMaxTiles) {
    return std::unexpected(DriverError::invalid("tile count is not complete loader batches"));
  }
  const auto tiles = static_cast<std::uint32_t>(tile_count);

  if (auto r = install_bootloader(tiles); !r) return r;
  if (auto r = device.write_config(contract::kHostInterfaceRegister, contract::kHostInterfaceValue); !r) return r;

  // Released in reverse order of creation when the function returns.
  auto transport = HostBuffer::create(contract::kTransportSize);
  if (!transport) return std::unexpected(transport.error());
  auto attachment = BufferAttachment::create(device, contract::kTransportSlot, transport->data(), transport->size());
  if (!attachment) return std::unexpected(attachment.error());
  auto guard = ExchangeBufferGuard::create(device);
  if (!guard) return std::unexpected(guard.error());
  if (auto r = guard->restore_primary(); !r) return r;

  const std::span<std::uint8_t> bytes = transport->bytes_mut();
  std::size_t dirty = 0;  // the transport beyond this is still zero
  progress::Task progress("loading tiles", tiles);
  for (std::uint32_t batch = 0, first = 0; first < tiles; ++batch, first += contract::kTilesPerBatch) {
    std::size_t cursor = contract::kFirstImageOffset;
    for (std::uint32_t slot = 0; slot < contract::kTilesPerBatch; ++slot) {
      auto next = place_tile(app, app.tiles[first + slot], slot, cursor, bytes);
      if (!next) return std::unexpected(next.error());
      cursor = *next;
    }
    // The slot table and the images were written whole; what the previous
    // batch wrote beyond this one's images is cleared.
    if (dirty > cursor) std::memset(bytes.data() + cursor, 0, dirty - cursor);
    dirty = cursor;
    device.fence();
    log::debug(log::kDriver, "submitting application tile batch",
               {{"batch", batch}, {"first_tile", first}, {"transport_bytes", cursor}});
    if (auto r = device.set_mark(1); !r) return r;
    if (auto r = wait_host_mark_clear(device); !r) {
      return std::unexpected(step_timeout(fmt::format("bootloader batch {}", batch), r.error()));
    }
    progress.advance(contract::kTilesPerBatch);
  }

  std::memset(bytes.data(), contract::kExecuteSentinelByte, bytes.size());
  device.fence();
  if (auto r = wait_host_mark_clear(device); !r)
    return std::unexpected(step_timeout("before execute sentinel", r.error()));
  if (auto r = device.set_mark(1); !r) return r;
  if (auto r = wait_host_mark_clear(device); !r) return std::unexpected(step_timeout("execute sentinel", r.error()));
  if (auto r = device.set_mark(final_mark != 0 ? final_mark : tiles / contract::kTilesPerBatch); !r) return r;
  if (auto r = wait_host_mark_clear(device); !r) {
    return std::unexpected(step_timeout("application initial sync", r.error()));
  }

  if (auto r = guard->restore_all(); !r) return r;
  log::info(log::kDriver, "application loaded and initial synchronization completed", {{"tile_count", tile_count}});
  return {};
}

}  // namespace zyr::driver
