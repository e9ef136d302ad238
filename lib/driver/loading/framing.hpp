// Cutting a tile's memory image into the frames the secondary bootloader on
// the device accepts (contract/frames.hpp).
//
// A frame carries its index within the tile's image, the physical tile
// number, a flags word (contract::kLastFrameFlag in the tile's last frame),
// a zero word, contract::kFramePayload bytes of the image and the 0xFF
// tail, all integers little-endian. Frames carry no address: the secondary
// bootloader places the payload of frame i at its fixed load address +
// kFramePayload × i, which is why the loader refuses tiles whose image does
// not begin there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "contract/frames.hpp"
#include "driver/device/driver_error.hpp"
#include "package/application.hpp"

namespace zyr::driver {

// ⌈image_bytes / kFramePayload⌉, the number of frames an image needs.
constexpr std::size_t frame_count(std::size_t image_bytes) noexcept {
  return image_bytes / contract::kFramePayload + (image_bytes % contract::kFramePayload != 0 ? 1 : 0);
}

// The framed tile: frame_count(image.size()) × kFrameSize bytes. An empty image
// is Invalid "cannot frame empty tile image".
DriverResult<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image);

// The same, written into `out`, which must hold exactly
// frame_count(image.size()) × kFrameSize bytes. Every byte of `out` is
// written.
DriverResult<void> frame_tile_into(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                                   std::span<std::uint8_t> out);

// Frames an image of `image_size` bytes given as pieces (in address order,
// disjoint, inside the image; every byte no piece covers is zero) into
// `out`, which must hold exactly frame_count(image_size) × kFrameSize bytes.
// The loader frames a tile this way straight from the package's blobs into
// its transport: each stored byte is read once and each byte of `out` is
// written once. Invalid "cannot frame empty tile image" for an image of 0
// bytes, "image pieces are out of order or outside the image" for pieces
// that break the rules above.
DriverResult<void> frame_pieces_into(std::uint32_t physical_tile, std::span<const package::ImagePiece> pieces,
                                     std::size_t image_size, std::span<std::uint8_t> out);

}  // namespace zyr::driver
