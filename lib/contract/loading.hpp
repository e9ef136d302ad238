// The two-stage boot as host and device agree on it: the bootloader the
// hardware autoloader takes, and the transport through which the secondary
// bootloader takes the application's tile images.
//
// The bootloader image is uploaded in units of kBootloaderUnit bytes, at
// most kBootloaderLimit; the autoloader's two commands carry kLoadPointer
// (keep the image) and kTileCopyArgument (copy it into the tiles) in their
// argument register (registers.hpp). The transport is one host buffer of
// kTransportSize bytes registered as slot kTransportSlot. During a batch of
// kTilesPerBatch tiles it starts with the slot table, one kSlotEntrySize
// entry per batch slot (u32 offset of the slot's framed image, u32 frame
// count), and the framed images follow from kFirstImageOffset, back to
// back; filled with kExecuteSentinelByte it tells the tiles to start the
// application. An image shorter than kMinimumImage is zero-extended to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/frames.hpp"

namespace zyr::contract {

inline constexpr std::size_t kBootloaderUnit = 1024;
inline constexpr std::size_t kBootloaderLimit = 4096;
inline constexpr std::uint32_t kLoadPointer = 0x2000000;
inline constexpr std::uint32_t kTileCopyArgument = 0x209C000;

inline constexpr std::uint32_t kTilesPerBatch = 64;
inline constexpr std::uint32_t kMaxTiles = 2048;
inline constexpr std::size_t kMinimumImage = 16692;  // 0x4134

inline constexpr std::size_t kTransportSize = 0x2842000;
inline constexpr std::uint32_t kTransportSlot = 0;
inline constexpr std::size_t kSlotEntrySize = 8;
inline constexpr std::size_t kFirstImageOffset = 0x1000;
inline constexpr std::uint8_t kExecuteSentinelByte = 0xFF;

static_assert(kTilesPerBatch * kSlotEntrySize <= kFirstImageOffset);
static_assert(kTilesPerBatch * kMaxFrames * kFrameSize + kFirstImageOffset <= kTransportSize);

}  // namespace zyr::contract
