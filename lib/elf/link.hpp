// link: turns tile kernel objects into one raw tile memory image.
//
// The stages, one file each (lld's shape: one pass per file):
//   link.cpp              the driver: parse, roots, the stages in order, logs
//   link_inputs.cpp       global definitions and reachable_sections
//   link_layout.cpp       regions, placement, image fill, final symbol table
//   link_relocate.cpp     the relocation pass and apply_relocation
//   link_result.cpp       entry address, segments, the LinkedImage
//
// A section is named everywhere by its (object index, section index) pair.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "contract/tile_memory.hpp"
#include "elf/elf_error.hpp"
#include "elf/object_file.hpp"

namespace zyr::elf {

struct LinkOptions {
  // The relocation base (types 6 and 9), the reported image base and the
  // start of the default region.
  std::uint32_t image_base = contract::kDefaultLinkBase;
  // Executable regions (start, end exclusive); empty means one region from
  // image_base up to 0xFFFFFFFF.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
  std::string entry_symbol;
  std::vector<std::string> retained_symbols;
  // Absolute symbols from outside the objects; they replace definitions of
  // the same name.
  std::map<std::string, std::uint32_t> externals;
};

struct LinkedSegment {
  std::uint32_t address = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
  bool operator==(const LinkedSegment&) const = default;
};

// Symbols ordered by name (byte order); lookups take string views.
using SymbolTable = std::map<std::string, std::uint32_t, std::less<>>;

struct LinkedImage {
  std::uint32_t base = 0;
  std::uint32_t entry = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<LinkedSegment> segments;
  SymbolTable symbols;
};

struct PlacedSection {
  std::size_t object_index = 0;
  std::uint32_t section_index = 0;
  std::uint32_t address = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
  bool operator==(const PlacedSection&) const = default;
};

struct SectionKey {
  std::size_t object = 0;
  std::uint32_t section = 0;
};

// The set of kept sections: one flag per section of every object, all in
// one array (object o's flags start at first_[o]).
class KeptSections {
 public:
  explicit KeptSections(std::span<const ObjectFile> objects);
  // False when the pair was already kept. The section index must exist
  // (std::out_of_range otherwise).
  bool insert(SectionKey key);
  bool contains(SectionKey key) const noexcept;
  std::size_t size() const noexcept { return count_; }

 private:
  std::vector<std::size_t> first_;  // one more entry than objects
  std::vector<bool> kept_;
  std::size_t count_ = 0;
};

// Links `objects` (complete object files, in command-line order).
ElfResult<LinkedImage> link(std::span<const std::span<const std::uint8_t>> objects, const LinkOptions& options);

// The sections reachable through relocations from the sections that define
// `root_symbols` (global and weak definitions only).
ElfResult<KeptSections> reachable_sections(std::span<const ObjectFile> objects,
                                           std::span<const std::string> root_symbols);

// The placement of a section, or null when it was not placed. `placements`
// is in placement order (object, then section index).
const PlacedSection* find_placement(std::span<const PlacedSection> placements, std::size_t object_index,
                                    std::uint32_t section_index) noexcept;
// The placement of a section, or Link "symbol refers to discarded section".
ElfResult<PlacedSection> placement(std::span<const PlacedSection> placements, std::size_t object_index,
                                   std::uint32_t section_index);

// `value` rounded up to a multiple of `alignment` (a power of two).
ElfResult<std::size_t> align(std::size_t value, std::size_t alignment);
// align() of a tile address, which must stay within 32 bits.
ElfResult<std::uint32_t> align_address(std::uint32_t address, std::size_t alignment);

// Encodes `value` at `offset` of `image` for Tessaron relocation type
// `relocation`; `image_base` is the base of the base-relative types 6 and 9.
ElfResult<void> apply_relocation(std::span<std::uint8_t> image, std::size_t offset, std::uint32_t relocation,
                                 std::uint64_t value, std::uint32_t image_base);

}  // namespace zyr::elf
