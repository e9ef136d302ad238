// Loading an application onto the device: the two-stage boot.
//
// First the hardware autoloader copies a small secondary bootloader into
// every tile (install_bootloader). Then the host hands the secondary
// bootloaders the tiles' images in batches of 64 tiles through one large
// host buffer, the transport, registered as slot 0, stepping each batch with
// the host mark (0x302C, acknowledged by the device with 0). When all
// batches are in, the host fills the transport with 0xFF (the execute
// sentinel), releases the tiles and waits for the application's initial
// synchronisation. The exchange-buffer registers are held for the whole
// sequence by an ExchangeBufferGuard.
//
// A Loader borrows the Device and holds the bootloader image, read from an
// ELF file (either class, either byte order) and padded with zeros to a
// multiple of 1024 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"
#include "package/application.hpp"

namespace zyr::driver {

namespace loader {
inline constexpr std::uint32_t kTilesPerBatch = 64;
inline constexpr std::uint32_t kMaxTiles = 2048;
inline constexpr std::uint64_t kBootloaderAddress = 0x4C000;
inline constexpr std::size_t kBootloaderLimit = 4096;
inline constexpr std::size_t kBootloaderUnit = 1024;
inline constexpr std::uint32_t kSecondaryLoaderAddress = 0x4C010;
inline constexpr std::size_t kMinimumImage = 16692;  // 0x4134
inline constexpr std::size_t kMaxFrames = 643;
inline constexpr std::uint32_t kImageEndLimit = 0xE7BB0;  // 0x4C010 + 643 × 992
inline constexpr std::size_t kTransportSize = 0x2842000;
inline constexpr std::size_t kFirstImageOffset = 0x1000;
inline constexpr std::uint32_t kTransportSlot = 0;
// The batch slot table at the start of the transport: offset and frame
// count of each of the 64 slots.
inline constexpr std::size_t kSlotEntrySize = 8;
inline constexpr std::uint32_t kLoadPointer = 0x2000000;
inline constexpr std::uint32_t kTileCopyArgument = 0x209C000;
inline constexpr std::uint32_t kHostInterfaceRegister = 0x3044;
inline constexpr std::uint32_t kHostInterfaceValue = 0x800;
inline constexpr std::chrono::seconds kMarkTimeout{10};
inline constexpr std::chrono::seconds kAutoloaderTimeout{2};

static_assert(kImageEndLimit == kSecondaryLoaderAddress + kMaxFrames * 992);
static_assert(kTilesPerBatch * kMaxFrames * 1024 + kFirstImageOffset <= kTransportSize);
}  // namespace loader

class Loader {
 public:
  // Extracts the bootloader: of the PT_LOAD headers, the one at 0x4C000
  // with a non-zero memory size (exactly one), its file bytes (1 … 4096),
  // padded to a multiple of 1024. Nothing touches the device.
  static DriverResult<Loader> create(const Device& device, std::span<const std::uint8_t> bootloader_elf);

  // Uploads the bootloader through the autoloader's data port and runs its
  // two commands (keep the image, copy it into `tile_count` tiles), waiting
  // up to 2 s for each.
  DriverResult<void> install_bootloader(std::uint32_t tile_count) const;

  // The whole load: validation, tile-count check, bootloader, transport,
  // guard, batches, execute sentinel, initial synchronisation with
  // `final_mark` (or the batch count when it is 0).
  DriverResult<void> load(const package::Application& app, std::uint32_t final_mark) const;

  // The padded bootloader image.
  std::span<const std::uint8_t> bootloader() const noexcept { return bootloader_; }

 private:
  Loader(const Device& device, std::vector<std::uint8_t> bootloader) noexcept
      : device_(&device), bootloader_(std::move(bootloader)) {}

  const Device* device_;
  std::vector<std::uint8_t> bootloader_;
};

}  // namespace zyr::driver
