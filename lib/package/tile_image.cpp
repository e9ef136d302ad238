// Application::tile_layout and Application::tile_image: one tile's memory.
//
// A package stores a tile as segments pointing into shared blobs. The image
// starts at the tile's lowest segment address (load_base) and is as long as
// the furthest segment end; each segment's stored bytes belong at their
// place and everything else is zero. tile_layout describes that image as
// pieces borrowed from the blobs, sorted by address, so that a caller which
// writes the image somewhere else (the loader frames it straight into its
// transport) reads every stored byte once and copies nothing in between;
// tile_image copies the pieces into one buffer allocated at its final size.
// Validation guarantees that every piece is in bounds and that no two
// overlap; both are checked again here anyway, because an Application is a
// plain value that a caller could have built or changed by hand.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "package/application.hpp"
#include "support/checked.hpp"
#include "support/log.hpp"

namespace zyr::package {

PackageResult<TileLayout> Application::tile_layout(const TileImage& tile) const {
  const std::uint32_t physical_tile = tile.physical_tile;
  if (tile.segments.empty()) return std::unexpected(PackageError::invalid("tile has no loadable segments"));

  TileLayout layout;
  layout.load_base = UINT32_MAX;
  for (const Segment& s : tile.segments) layout.load_base = std::min(layout.load_base, s.address);
  for (const Segment& s : tile.segments) {
    const auto end = checked_add<std::uint32_t>(s.address - layout.load_base, s.memory_size);
    if (!end) return std::unexpected(PackageError::invalid("segment address overflow"));
    layout.size = std::max(layout.size, *end);
  }
  log::trace(log::kPackage, "reconstructing tile image",
             {{"physical_tile", physical_tile},
              {"load_base", fmt::format("0x{:x}", layout.load_base)},
              {"image_bytes", layout.size}});

  layout.pieces.reserve(tile.segments.size());
  for (const Segment& s : tile.segments) {
    const bool in_bounds = s.file_size <= s.memory_size && s.blob < blobs.size() && [&] {
      const auto last = checked_add<std::uint64_t>(s.blob_offset, s.file_size);
      return last && *last <= blobs[s.blob].bytes.size();
    }();
    if (!in_bounds) {
      return std::unexpected(PackageError::invalid(fmt::format("invalid segment on tile {}", physical_tile)));
    }
    if (s.file_size != 0) {
      layout.pieces.push_back(
          {s.address - layout.load_base, std::span(blobs[s.blob].bytes).subspan(s.blob_offset, s.file_size)});
    }
  }
  std::sort(layout.pieces.begin(), layout.pieces.end(),
            [](const ImagePiece& a, const ImagePiece& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < layout.pieces.size(); ++i) {
    const ImagePiece& prev = layout.pieces[i - 1];
    const ImagePiece& next = layout.pieces[i];
    if (next.offset < prev.offset + prev.bytes.size()) {
      return std::unexpected(PackageError::invalid(
          fmt::format("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}", physical_tile,
                      layout.load_base + prev.offset, layout.load_base + prev.offset + prev.bytes.size(),
                      layout.load_base + next.offset, layout.load_base + next.offset + next.bytes.size())));
    }
  }
  return layout;
}

PackageResult<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
  const auto tile =
      std::find_if(tiles.begin(), tiles.end(), [&](const TileImage& t) { return t.physical_tile == physical_tile; });
  if (tile == tiles.end()) return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  auto layout = tile_layout(*tile);
  if (!layout) return std::unexpected(layout.error());

  std::vector<std::uint8_t> image(layout->size);
  for (const ImagePiece& piece : layout->pieces) {
    std::memcpy(image.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
  }
  return image;
}

}  // namespace zyr::package
