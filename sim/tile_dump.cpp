// The dump= option: see tile_dump.hpp. Each file is written under a
// temporary name and renamed over "tile-NNNN.bin", so a file already there
// (a symbolic link included) is replaced, never written through, and a dump
// that fails half-way leaves no truncated tile file.
#include "sim/tile_dump.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "support/output_file.hpp"

namespace zyr::sim {

std::expected<std::size_t, std::string> dump_tile_memories(const TileMemories& memories, const std::string& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", directory, ec.message()));
  std::size_t files = 0;
  for (std::uint32_t tile = 0; tile < memories.tile_count(); ++tile) {
    const auto bytes = memories.bytes(tile);
    if (bytes.empty()) continue;
    const std::string path = (std::filesystem::path(directory) / fmt::format("tile-{:04}.bin", tile)).string();
    if (auto r = write_file_atomically(path, bytes, OutputKind::OwnedPath); !r)
      return std::unexpected(fmt::format("write {}: {}", path, r.error().message()));
    ++files;
  }
  return files;
}

}  // namespace zyr::sim
