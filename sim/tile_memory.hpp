// The memories of the simulated device's tiles: the tile memory range
// (contract/tile_memory.hpp) of every tile.
//
// Memory is kept only for what was written: a tile's bytes are allocated
// the first time something is written to it, and only up to the furthest
// byte written (or reserved) so far, so a 2,048-tile device that received
// tiny images costs kilobytes, not 2048 × 624 KiB. Bytes never written
// read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "contract/tile_memory.hpp"

namespace zyr::sim {

class TileMemories {
 public:
  static constexpr std::uint32_t kBase = contract::kTileMemoryBase;
  static constexpr std::uint32_t kEnd = contract::kTileMemoryEnd;

  explicit TileMemories(std::uint32_t tiles) : tiles_(tiles) {}

  std::uint32_t tile_count() const noexcept { return static_cast<std::uint32_t>(tiles_.size()); }

  // Writes `bytes` at tile address `address`. False (nothing written) for
  // a tile the device does not have or a range outside tile memory.
  bool write(std::uint32_t tile, std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Makes room for the range [kBase, end) in one allocation, ahead of
  // writes that will fill it piece by piece.
  void reserve(std::uint32_t tile, std::uint32_t end);

  // The tile's bytes from kBase up to the furthest byte written; empty for
  // a tile nothing was written to (or that does not exist).
  std::span<const std::uint8_t> bytes(std::uint32_t tile) const noexcept;
  // `size` bytes from tile address `address`, zero where nothing was written.
  std::vector<std::uint8_t> read(std::uint32_t tile, std::uint32_t address, std::size_t size) const;

  // Bytes held for all tiles together.
  std::size_t held_bytes() const noexcept;

 private:
  std::vector<std::vector<std::uint8_t>> tiles_;
};

}  // namespace zyr::sim
