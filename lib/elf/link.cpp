// link: the driver of the tile linker.
//
// It parses every object (without the object summary's header and machine
// gates), builds the root list (the entry symbol first, then the retained
// symbols), asks reachable_sections which sections to keep, then runs the
// later passes in order: placement and image fill with the final symbol
// table, relocation, and the result. The first failure ends the link and
// nothing is produced. Objects are borrowed: the image is the only buffer
// the link allocates in proportion to its output.
#include "elf/link.hpp"

#include <fmt/format.h>

#include "elf/link_passes.hpp"
#include "support/log.hpp"

namespace zyr::elf {

std::string format_regions(const Regions& regions) {
  std::string text = "[";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("({}, {})", regions[i].first, regions[i].second);
  }
  return text + "]";
}

ElfResult<LinkedImage> link(std::span<const std::span<const std::uint8_t>> objects, const LinkOptions& options) {
  if (log::enabled(log::kElf, log::Level::Debug)) {
    log::debug(log::kElf, "linking tile image",
               {{"objects", objects.size()},
                {"relocation_base", fmt::format("0x{:x}", options.image_base)},
                {"regions", format_regions(options.regions)},
                {"entry", options.entry_symbol}});
  }

  std::vector<ObjectFile> parsed;
  parsed.reserve(objects.size());
  for (const auto bytes : objects) {
    auto object = ObjectFile::parse(bytes);
    if (!object) return std::unexpected(object.error());
    parsed.push_back(std::move(*object));
  }

  std::vector<std::string> roots;
  roots.reserve(1 + options.retained_symbols.size());
  roots.push_back(options.entry_symbol);
  roots.insert(roots.end(), options.retained_symbols.begin(), options.retained_symbols.end());

  auto kept = reachable_sections(parsed, roots);
  if (!kept) return std::unexpected(kept.error());
  log::debug(log::kElf, "retained reachable sections", {{"sections", kept->size()}});

  auto layout = place_sections(parsed, *kept, options);
  if (!layout) return std::unexpected(layout.error());
  auto image = fill_image(parsed, *layout);
  if (!image) return std::unexpected(image.error());
  auto symbols = resolve_symbols(parsed, layout->placements, options);
  if (!symbols) return std::unexpected(symbols.error());

  if (auto relocated = relocate(parsed, layout->placements, *symbols, *image, options.image_base); !relocated) {
    return std::unexpected(relocated.error());
  }

  return finish_image(layout->placements, std::move(*image), std::move(*symbols), options);
}

}  // namespace zyr::elf
