// The last stage of link: the entry address, the segments and the result.
//
// Segments are runs of placed sections that are contiguous both in tile
// memory and in the image; alignment padding and a jump to a later region
// both start a new segment, so padding bytes belong to no segment.
#include <fmt/format.h>

#include "elf/link_passes.hpp"
#include "support/log.hpp"

namespace zyr::elf {

ElfResult<LinkedImage> finish_image(std::span<const PlacedSection> placements, std::vector<std::uint8_t> image,
                                    SymbolTable symbols, const LinkOptions& options) {
  const auto entry = symbols.find(options.entry_symbol);
  if (entry == symbols.end()) {
    return std::unexpected(ElfError::link(fmt::format("missing entry symbol {}", options.entry_symbol)));
  }

  LinkedImage result;
  result.base = options.image_base;
  result.entry = entry->second;
  for (const PlacedSection& p : placements) {
    if (!result.segments.empty()) {
      LinkedSegment& last = result.segments.back();
      if (std::uint64_t{last.address} + last.size == p.address && last.offset + last.size == p.offset) {
        last.size += p.size;
        continue;
      }
    }
    result.segments.push_back(LinkedSegment{p.address, p.offset, p.size});
  }
  result.bytes = std::move(image);
  result.symbols = std::move(symbols);

  log::debug(log::kElf, "tile image linked",
             {{"bytes", result.bytes.size()},
              {"symbols", result.symbols.size()},
              {"entry", fmt::format("0x{:x}", result.entry)}});
  return result;
}

}  // namespace zyr::elf
