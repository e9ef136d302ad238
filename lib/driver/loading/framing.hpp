// Cutting a tile's memory image into the 1024-byte frames the secondary
// bootloader on the device accepts.
//
// A frame carries its index within the tile's image, the physical tile
// number, a flags word (0x08000000 in the tile's last frame), a zero word,
// 992 payload bytes and a tail of sixteen 0xFF bytes, all integers
// little-endian. Frames carry no address: the secondary bootloader places
// the payload of frame i at its fixed load address + 992 × i, which is why
// the loader refuses tiles whose image does not begin there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/device/driver_error.hpp"

namespace zyr::driver {

inline constexpr std::size_t kFrameSize = 1024;
inline constexpr std::size_t kFramePayload = 992;
inline constexpr std::size_t kFramePayloadOffset = 16;
inline constexpr std::size_t kFrameTailOffset = kFramePayloadOffset + kFramePayload;  // 1008
inline constexpr std::uint32_t kLastFrameFlag = 0x08000000;

// ⌈image_bytes / 992⌉, the number of frames an image needs.
constexpr std::size_t frame_count(std::size_t image_bytes) noexcept {
  return image_bytes / kFramePayload + (image_bytes % kFramePayload != 0 ? 1 : 0);
}

// The framed tile: frame_count(image.size()) × 1024 bytes. An empty image
// is Invalid "cannot frame empty tile image".
DriverResult<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image);

// The same, written into `out`, which must hold exactly
// frame_count(image.size()) × 1024 bytes (the loader frames straight into
// its transport buffer this way, without an intermediate copy). Every byte
// of `out` is written.
DriverResult<void> frame_tile_into(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                                   std::span<std::uint8_t> out);

}  // namespace zyr::driver
