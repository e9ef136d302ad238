// Loading an application onto the device: the two-stage boot.
//
// First the hardware autoloader copies a small secondary bootloader into
// every tile (install_bootloader). Then the host hands the secondary
// bootloaders the tiles' images in batches of contract::kTilesPerBatch
// tiles through one large host buffer, the transport (contract/loading.hpp),
// stepping each batch with the HSP host mark, which the device acknowledges
// with 0. When all batches are in, the host fills the transport with the
// execute sentinel, releases the tiles and waits for the application's
// initial synchronisation. The exchange-buffer registers are held for the
// whole sequence by an ExchangeBufferGuard.
//
// A Loader borrows the Device and holds the bootloader image, read from an
// ELF file (either class, either byte order) and padded with zeros to a
// multiple of contract::kBootloaderUnit bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"
#include "package/application.hpp"

namespace zyr::driver {

class Loader {
 public:
  // Extracts the bootloader: of the PT_LOAD headers, the one at
  // contract::kBootloaderAddress with a non-zero memory size (exactly one),
  // its file bytes (1 … kBootloaderLimit), padded to a multiple of
  // kBootloaderUnit. Nothing touches the device.
  static DriverResult<Loader> create(const Device& device, std::span<const std::uint8_t> bootloader_elf);

  // Uploads the bootloader through the autoloader's data port and runs its
  // two commands (keep the image, copy it into `tile_count` tiles), waiting
  // up to contract::kAutoloaderTimeout for each.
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
