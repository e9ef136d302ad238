// The dump= option: see tile_dump.hpp.
#include "sim/tile_dump.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "support/files.hpp"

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
    if (auto r = write_file(path, bytes); !r)
      return std::unexpected(fmt::format("write {}: {}", path, r.error().message()));
    ++files;
  }
  return files;
}

}  // namespace zyr::sim
