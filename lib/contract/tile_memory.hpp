// The tile memory map: the address range every tile's memory covers, where
// the two boot stages and the linked application go in it, and where the
// simulated application finds its host call table.
//
// Every tile addresses the same range, kTileMemoryBase up to (not
// including) kTileMemoryEnd. The hardware autoloader copies the secondary
// bootloader to kBootloaderAddress, the start of that range; the secondary
// bootloader then writes the application image from kSecondaryLoaderAddress
// on. The linker places code from kDefaultLinkBase up to
// kExecutableRegionEnd unless it is told other regions. The host call table
// of the simulated application (call_table.hpp) sits at kCallTableAddress
// of physical tile kCallTableTile and may run to the end of tile memory.
#pragma once

#include <cstdint>

namespace zyr::contract {

inline constexpr std::uint32_t kTileMemoryBase = 0x4C000;
inline constexpr std::uint32_t kTileMemoryEnd = 0xE8000;
inline constexpr std::uint32_t kTileMemorySize = kTileMemoryEnd - kTileMemoryBase;

// Where the autoloader puts the secondary bootloader in every tile.
inline constexpr std::uint32_t kBootloaderAddress = kTileMemoryBase;
// Where the secondary bootloader puts frame 0's payload: the lowest segment
// address every tile image must have.
inline constexpr std::uint32_t kSecondaryLoaderAddress = 0x4C010;

// The linker's relocation base and the start of its default executable
// region, and the end (exclusive) of the region the command line links into.
inline constexpr std::uint32_t kDefaultLinkBase = kTileMemoryBase;
inline constexpr std::uint32_t kExecutableRegionEnd = 0x80000;

// The host call table of the simulated application.
inline constexpr std::uint32_t kCallTableTile = 0;
inline constexpr std::uint32_t kCallTableAddress = 0xE0000;
inline constexpr std::uint32_t kCallTableCapacity = kTileMemoryEnd - kCallTableAddress;

static_assert(kTileMemoryBase < kSecondaryLoaderAddress && kSecondaryLoaderAddress < kExecutableRegionEnd);
static_assert(kExecutableRegionEnd <= kCallTableAddress && kCallTableAddress < kTileMemoryEnd);

}  // namespace zyr::contract
