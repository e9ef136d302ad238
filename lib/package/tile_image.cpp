// Application::tile_image: one tile's memory as a single byte string.
//
// A package stores a tile as segments pointing into shared blobs. The image
// starts at the tile's lowest segment address (load_base) and is as long as
// the furthest segment end; each segment's stored bytes are copied to its
// place and everything else stays zero. The image is allocated once at its
// final size. Validation guarantees that every copy is in bounds; the bounds
// are checked again here anyway, because an Application is a plain value
// that a caller could have built or changed by hand.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "package/application.hpp"
#include "support/checked.hpp"
#include "support/log.hpp"

namespace zyr::package {

PackageResult<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
  const auto tile =
      std::find_if(tiles.begin(), tiles.end(), [&](const TileImage& t) { return t.physical_tile == physical_tile; });
  if (tile == tiles.end()) return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  if (tile->segments.empty()) return std::unexpected(PackageError::invalid("tile has no loadable segments"));

  std::uint32_t load_base = UINT32_MAX;
  for (const Segment& s : tile->segments) load_base = std::min(load_base, s.address);
  std::uint32_t image_size = 0;
  for (const Segment& s : tile->segments) {
    const auto end = checked_add<std::uint32_t>(s.address - load_base, s.memory_size);
    if (!end) return std::unexpected(PackageError::invalid("segment address overflow"));
    image_size = std::max(image_size, *end);
  }

  std::vector<std::uint8_t> image(image_size);
  log::trace(
      log::kPackage, "reconstructing tile image",
      {{"physical_tile", physical_tile}, {"load_base", fmt::format("0x{:x}", load_base)}, {"image_bytes", image_size}});
  for (const Segment& s : tile->segments) {
    const bool in_bounds = s.file_size <= s.memory_size && s.blob < blobs.size() && [&] {
      const auto last = checked_add<std::uint64_t>(s.blob_offset, s.file_size);
      return last && *last <= blobs[s.blob].bytes.size();
    }();
    if (!in_bounds) {
      return std::unexpected(PackageError::invalid(fmt::format("invalid segment on tile {}", physical_tile)));
    }
    if (s.file_size != 0) {
      std::memcpy(image.data() + (s.address - load_base), blobs[s.blob].bytes.data() + s.blob_offset, s.file_size);
    }
  }
  return image;
}

}  // namespace zyr::package
