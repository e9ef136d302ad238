// Tile memories: see tile_memory.hpp.
#include "sim/tile_memory.hpp"

#include <algorithm>
#include <cstring>

namespace zyr::sim {

bool TileMemories::write(std::uint32_t tile, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // The length check is written as a subtraction so that it cannot wrap in 32 bits; `address <=
  // kEnd` has already ruled out a negative result. A write that ends exactly at kEnd is accepted.
  if (tile >= tiles_.size() || address < kBase || address > kEnd || bytes.size() > kEnd - address) return false;
  auto& memory = tiles_[tile];
  const std::size_t at = address - kBase;
  // Grows only up to the end of this write and zero-fills any gap, e.g. a tile holding 16 bytes
  // that is given 8 bytes at kBase + 100 grows to 108 bytes, with bytes 16..99 zero.
  if (memory.size() < at + bytes.size()) memory.resize(at + bytes.size(), 0);
  // An empty span may carry a null data pointer, which memcpy must not receive even with a zero
  // count.
  if (!bytes.empty()) std::memcpy(memory.data() + at, bytes.data(), bytes.size());
  return true;
}

void TileMemories::reserve(std::uint32_t tile, std::uint32_t end) {
  if (tile >= tiles_.size() || end <= kBase) return;
  // Changes only capacity, so bytes() and read() still see only written bytes; `end` is clamped to
  // kEnd.
  tiles_[tile].reserve(std::min(end, kEnd) - kBase);
}

std::span<const std::uint8_t> TileMemories::bytes(std::uint32_t tile) const noexcept {
  if (tile >= tiles_.size()) return {};
  return tiles_[tile];
}

std::vector<std::uint8_t> TileMemories::read(std::uint32_t tile, std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> out(size, 0);
  const auto memory = bytes(tile);
  if (address < kBase) return out;
  const std::size_t at = address - kBase;
  if (at < memory.size()) {
    // Copies only the part already written and leaves the rest zero, e.g. with 16 bytes held,
    // reading 8 at kBase + 12 copies 4 bytes.
    const std::size_t n = std::min(size, memory.size() - at);
    std::memcpy(out.data(), memory.data() + at, n);
  }
  return out;
}

std::size_t TileMemories::held_bytes() const noexcept {
  std::size_t total = 0;
  // Counts capacity, not size, so reserved but unwritten room is included.
  for (const auto& memory : tiles_) total += memory.capacity();
  return total;
}

}  // namespace zyr::sim
