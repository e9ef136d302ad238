// The stages of link() between reachability and the result; each lives in
// a file of its own (see link.hpp).
#pragma once

#include <string>
#include <vector>

#include "elf/link.hpp"

namespace zyr::elf {

// Regions sorted and checked, each (start, end exclusive).
using Regions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// "[(start, end), ...]" in decimal, as the log and the placement error show it.
std::string format_regions(const Regions& regions);

struct Layout {
  std::vector<PlacedSection> placements;
  std::size_t image_size = 0;
};

// Places the kept sections that occupy memory into the regions.
ElfResult<Layout> place_sections(std::span<const ObjectFile> objects, const KeptSections& kept,
                                 const LinkOptions& options);

// The image: every placed section's contents at its offset, zeros elsewhere.
ElfResult<std::vector<std::uint8_t>> fill_image(std::span<const ObjectFile> objects, const Layout& layout);

// Every placed (and absolute global) definition by name, then the externals.
ElfResult<SymbolTable> resolve_symbols(std::span<const ObjectFile> objects, std::span<const PlacedSection> placements,
                                       const LinkOptions& options);

// Applies the relocations of every placed section to the image.
ElfResult<void> relocate(std::span<const ObjectFile> objects, std::span<const PlacedSection> placements,
                         const SymbolTable& symbols, std::span<std::uint8_t> image, std::uint32_t image_base);

// Entry address, segments and the result.
ElfResult<LinkedImage> finish_image(std::span<const PlacedSection> placements, std::vector<std::uint8_t> image,
                                    SymbolTable symbols, const LinkOptions& options);

}  // namespace zyr::elf
