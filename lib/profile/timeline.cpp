// timeline_tiles: the tile rows of a timeline.
#include "profile/timeline.hpp"

#include <algorithm>

namespace zyr::profile {

std::vector<std::uint32_t> timeline_tiles(const ProfileReport& report, const Query& filter) {
  const SampleFilter sample_filter(report, filter);
  std::vector<std::uint32_t> tiles;
  tiles.reserve(report.tiles().size());
  for (const TileProfile& tile : report.tiles()) {
    // Tiles are kept by the tile filter alone, whether or not they have samples.
    if (sample_filter.keeps_tile(tile.physical_tile)) tiles.push_back(tile.physical_tile);
  }
  // A physical tile listed in several entries must give a single row.
  std::sort(tiles.begin(), tiles.end());
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  return tiles;
}

}  // namespace zyr::profile
