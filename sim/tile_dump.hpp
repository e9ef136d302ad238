// Writing the simulated tiles' memories to files (the dump= option).
#pragma once

#include <expected>
#include <string>

#include "sim/tile_memory.hpp"

namespace zyr::sim {

// Creates `directory` if needed and writes one file per tile that holds
// anything, "tile-NNNN.bin" (the physical tile number in at least four
// decimal digits): the tile's bytes from the start of tile memory up to the furthest
// byte written. A file of that name already in `directory` is replaced whole
// (a symbolic link is replaced, not followed). Returns the number of files,
// or a message naming what failed.
std::expected<std::size_t, std::string> dump_tile_memories(const TileMemories& memories, const std::string& directory);

}  // namespace zyr::sim
