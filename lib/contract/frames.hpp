// The frame: the unit in which the host hands a tile's memory image to the
// secondary bootloader.
//
// A frame is kFrameSize bytes: a header of four little-endian u32 words
// (the frame's index within the tile's image, the physical tile number, the
// flags, which are kLastFrameFlag in the tile's last frame and 0 otherwise,
// and a zero word), kFramePayload bytes of the image, and a tail of
// kFrameTailSize bytes of kFrameTailByte. Frames carry no address: the
// payload of frame i belongs at kSecondaryLoaderAddress + kFramePayload × i
// (tile_memory.hpp), and a tile takes at most kMaxFrames of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/tile_memory.hpp"

namespace zyr::contract {

inline constexpr std::size_t kFrameSize = 1024;
inline constexpr std::size_t kFrameHeaderSize = 16;
inline constexpr std::size_t kFramePayload = 992;
inline constexpr std::size_t kFrameTailSize = 16;
inline constexpr std::size_t kFramePayloadOffset = kFrameHeaderSize;
inline constexpr std::size_t kFrameTailOffset = kFramePayloadOffset + kFramePayload;
inline constexpr std::uint8_t kFrameTailByte = 0xFF;
inline constexpr std::uint32_t kLastFrameFlag = 0x08000000;

// The frames a secondary bootloader accepts per tile, and the end of the
// longest image it can place.
inline constexpr std::size_t kMaxFrames = 643;
inline constexpr std::uint32_t kImageEndLimit = kSecondaryLoaderAddress + kMaxFrames * kFramePayload;

static_assert(kFrameHeaderSize + kFramePayload + kFrameTailSize == kFrameSize);
static_assert(kImageEndLimit <= kTileMemoryEnd);

}  // namespace zyr::contract
