// Placement, image fill and the final symbol table.
//
// Placement walks the kept sections that occupy memory in object order,
// then section-header order, with two cursors: the next free tile address
// and the next free image offset. Regions are filled strictly in order; a
// section that does not fit the rest of the current region moves to the
// next one and is never put back into an earlier region. Alignment padding
// inside a region becomes zero bytes in the image (the first section of
// region 0 is padded from the region's start, so offset 0 is the region's
// start); moving to a later region adds no image bytes, so the image stays
// dense while the addresses jump. Every step is checked arithmetic with its
// own message.
//
// The image is then allocated once and each placed section's contents
// copied in (SHT_NOBITS stays zero). The symbol table holds every placed
// definition of any binding and the absolute globals, by name; a name
// defined twice is an error, and the externals replace what the objects say.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "elf/link_passes.hpp"
#include "elf/symbol_rules.hpp"
#include "support/checked.hpp"
#include "support/log.hpp"

namespace zyr::elf {

namespace {

ElfError link_error(std::string text) { return ElfError::link(std::move(text)); }

bool occupies_memory(const SectionHeader& sh) {
  if (sh.size == 0) return false;
  const bool alloc = sh.flags & SHF_ALLOC, exec = sh.flags & SHF_EXECINSTR, tls = sh.flags & SHF_TLS;
  if (sh.type == SHT_PROGBITS) return alloc && (exec || !tls);
  return sh.type == SHT_NOBITS && !tls;
}

ElfResult<Regions> prepare_regions(const LinkOptions& options) {
  Regions regions = options.regions;
  if (regions.empty()) regions.emplace_back(options.image_base, 0xFFFFFFFFu);
  std::sort(regions.begin(), regions.end());
  for (const auto& [start, end] : regions) {
    if (start >= end) return std::unexpected(link_error("invalid executable region"));
  }
  return regions;
}

}  // namespace

ElfResult<std::size_t> align(std::size_t value, std::size_t alignment) {
  if (!std::has_single_bit(alignment)) return std::unexpected(link_error("non-power-of-two section alignment"));
  const auto aligned = checked_align_up(value, alignment);
  if (!aligned) return std::unexpected(link_error("alignment overflow"));
  return *aligned;
}

ElfResult<std::uint32_t> align_address(std::uint32_t address, std::size_t alignment) {
  auto aligned = align(address, alignment);
  if (!aligned) return std::unexpected(aligned.error());
  const auto narrow = checked_cast<std::uint32_t>(*aligned);
  if (!narrow) return std::unexpected(link_error("aligned address overflow"));
  return *narrow;
}

const PlacedSection* find_placement(std::span<const PlacedSection> placements, std::size_t object_index,
                                    std::uint32_t section_index) noexcept {
  const auto found = std::lower_bound(placements.begin(), placements.end(), std::pair{object_index, section_index},
                                      [](const PlacedSection& p, const std::pair<std::size_t, std::uint32_t>& key) {
                                        return std::pair{p.object_index, p.section_index} < key;
                                      });
  if (found == placements.end() || found->object_index != object_index || found->section_index != section_index) {
    return nullptr;
  }
  return &*found;
}

ElfResult<PlacedSection> placement(std::span<const PlacedSection> placements, std::size_t object_index,
                                   std::uint32_t section_index) {
  const PlacedSection* found = find_placement(placements, object_index, section_index);
  if (found == nullptr) return std::unexpected(link_error("symbol refers to discarded section"));
  return *found;
}

ElfResult<Layout> place_sections(std::span<const ObjectFile> objects, const KeptSections& kept,
                                 const LinkOptions& options) {
  auto prepared = prepare_regions(options);
  if (!prepared) return std::unexpected(prepared.error());
  const Regions& regions = *prepared;

  Layout layout;
  std::size_t region_index = 0;
  std::uint32_t address = regions[0].first;
  std::size_t cursor = 0;

  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ObjectFile& object = objects[o];
    for (std::uint32_t s = 1; s < object.section_count(); ++s) {
      if (!kept.contains({o, s})) continue;
      const SectionHeader& sh = **object.section(s);
      if (!occupies_memory(sh)) continue;

      const auto alignment = checked_cast<std::size_t>(std::max<std::uint64_t>(sh.addralign, 1));
      if (!alignment) return std::unexpected(link_error("section alignment overflow"));
      const auto size = checked_cast<std::size_t>(sh.size);
      if (!size) return std::unexpected(link_error("section size overflow"));

      const std::uint32_t previous_address = address;
      const std::size_t previous_region = region_index;
      for (;;) {
        address = std::max(address, regions[region_index].first);
        auto aligned = align_address(address, *alignment);
        if (!aligned) return std::unexpected(aligned.error());
        address = *aligned;
        const auto size32 = checked_cast<std::uint32_t>(*size);
        if (!size32) return std::unexpected(link_error("section size exceeds address space"));
        const auto end = checked_add(address, *size32);
        if (end && *end <= regions[region_index].second) break;
        if (++region_index == regions.size()) {
          std::uint64_t total = 0;
          for (const auto& [start, stop] : regions) total += stop - start;
          return std::unexpected(link_error(fmt::format(
              "retained section {} ({} bytes, alignment {}) cannot fit executable regions {} ({} bytes total, {} "
              "image bytes already placed)",
              object.section_name(s).value_or("?"), *size, *alignment, format_regions(regions), total, cursor)));
        }
        address = regions[region_index].first;
      }

      if (region_index == previous_region) {
        const auto padded = checked_add<std::size_t>(cursor, address - previous_address);
        if (!padded) return std::unexpected(link_error("image size overflow"));
        cursor = *padded;
      }
      layout.placements.push_back(PlacedSection{o, s, address, cursor, *size});
      const auto next_cursor = checked_add(cursor, *size);
      if (!next_cursor) return std::unexpected(link_error("image size overflow"));
      cursor = *next_cursor;
      const auto next_address = checked_add(address, static_cast<std::uint32_t>(*size));
      if (!next_address) return std::unexpected(link_error("image address overflow"));
      address = *next_address;
    }
  }
  layout.image_size = cursor;
  return layout;
}

ElfResult<std::vector<std::uint8_t>> fill_image(std::span<const ObjectFile> objects, const Layout& layout) {
  std::vector<std::uint8_t> image(layout.image_size, 0);
  for (const auto& p : layout.placements) {
    const ObjectFile& object = objects[p.object_index];
    auto sh = object.section(p.section_index);
    if (!sh) return std::unexpected(sh.error());
    if ((*sh)->type == SHT_NOBITS) continue;
    // Holding more than the placement could take would only end in a
    // mismatch, so the reader is not asked to.
    auto data = object.section_data(p.section_index, p.size);
    if (!data) return std::unexpected(data.error());
    if (data->size() != p.size) return std::unexpected(link_error("section data size mismatch"));
    std::memcpy(image.data() + p.offset, data->bytes().data(), p.size);
  }
  return image;
}

ElfResult<SymbolTable> resolve_symbols(std::span<const ObjectFile> objects, std::span<const PlacedSection> placements,
                                       const LinkOptions& options) {
  SymbolTable symbols;
  std::size_t run = 0;  // placements are in object order: this object's run starts here
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ObjectFile& object = objects[o];
    // In a link that keeps little, most objects have no placement, and only
    // their absolute symbols can enter the table.
    while (run < placements.size() && placements[run].object_index < o) ++run;
    std::size_t run_end = run;
    while (run_end < placements.size() && placements[run_end].object_index == o) ++run_end;
    const auto placed_here = placements.subspan(run, run_end - run);
    for (std::size_t i = 1; i < object.symbol_count(); ++i) {
      const SymbolEntry symbol = object.symbol_at(i);
      const bool absolute = symbol.shndx == SHN_ABS && symbol.type != STT_FILE;
      // The cheap tests on the entry come before its name is read; none of
      // them can fail the link.
      const PlacedSection* placed = nullptr;
      if (absolute) {
        if (symbol.binding == STB_LOCAL) continue;
      } else {
        if (!has_ordinary_section_index(symbol) || !symbol.section || placed_here.empty()) continue;
        placed = find_placement(placed_here, o, *symbol.section);
        if (placed == nullptr) continue;
      }
      const auto name = object.symbol_name(symbol);
      if (!name || name->empty()) continue;
      if (!absolute && !is_definition(symbol, *name)) continue;

      std::uint32_t address = 0;
      if (absolute) {
        const auto value = checked_cast<std::uint32_t>(symbol.value);
        if (!value) return std::unexpected(link_error("absolute symbol value overflow"));
        address = *value;
      } else {
        // st_value beyond 32 bits (ELF64 objects) cannot be an offset into
        // a tile section: the address would not fit either.
        const auto value = checked_cast<std::uint32_t>(symbol.value);
        const auto sum = value ? checked_add(placed->address, *value) : std::nullopt;
        if (!sum) return std::unexpected(link_error("symbol address overflow"));
        address = *sum;
      }
      if (!symbols.try_emplace(std::string(*name), address).second) {
        return std::unexpected(link_error(fmt::format("duplicate symbol {}", *name)));
      }
    }
  }
  for (const auto& [name, address] : options.externals) symbols.insert_or_assign(name, address);

  if (log::enabled(log::kElf, log::Level::Debug)) {
    std::string text = "{";
    for (const auto& [name, address] : symbols) {
      if (text.size() > 1) text += ", ";
      text += fmt::format("{:?}: {}", name, address);
    }
    text += "}";
    log::debug(log::kElf, "resolved linked symbols", {{"symbols", text}});
  }
  return symbols;
}

}  // namespace zyr::elf
