// Helpers for the linker tests: link writer-built objects, and build an
// object whose first section defines the entry and reaches every other
// section through relocations of type 0 (which change nothing).
#pragma once

#include <string>
#include <vector>

#include "elf/link.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf::test {

using Objects = std::vector<std::vector<std::uint8_t>>;

inline ElfResult<LinkedImage> link_all(const Objects& objects, const LinkOptions& options) {
  std::vector<std::span<const std::uint8_t>> spans(objects.begin(), objects.end());
  return link(spans, options);
}

inline LinkOptions options(std::string entry = "main",
                           std::vector<std::pair<std::uint32_t, std::uint32_t>> regions = {{0x4c000, 0x80000}}) {
  LinkOptions o;
  o.image_base = 0x4c000;
  o.regions = std::move(regions);
  o.entry_symbol = std::move(entry);
  return o;
}

inline std::string link_message(const ElfResult<LinkedImage>& r) { return r ? "<linked>" : r.error().message(); }

struct SectionShape {
  std::string name = ".text";
  std::uint32_t type = SHT_PROGBITS;
  std::uint64_t flags = kText;
  std::uint64_t size = 0x10;
  std::uint64_t align = 1;
  std::uint8_t fill = 0xaa;
};

// Section 1 is shapes[0] and defines "main" (global function at 0); every
// other section i is reached from it by a type-0 relocation against the
// local symbol "s<i>" at its start. Returns the object; section i + 1 is
// shapes[i].
inline std::vector<std::uint8_t> chain(const std::vector<SectionShape>& shapes, std::uint8_t elf_class = ELFCLASS32) {
  ObjectBuilder b;
  b.set_class(elf_class);
  std::vector<std::uint32_t> sections;
  for (const auto& s : shapes) {
    if (s.type == SHT_NOBITS) {
      sections.push_back(b.add_nobits(s.name, s.size, s.align, s.flags));
    } else {
      sections.push_back(b.add_section(s.name, s.type, s.flags, std::vector<std::uint8_t>(s.size, s.fill), s.align));
    }
  }
  std::vector<elfwriter::Relocation> edges;
  for (std::size_t i = 1; i < sections.size(); ++i) {
    edges.push_back({0, 0, b.add_symbol("s" + std::to_string(i), sections[i], 0, STB_LOCAL, STT_NOTYPE), 0});
  }
  b.add_symbol("main", sections.at(0), 0, STB_GLOBAL, STT_FUNC);
  if (!edges.empty()) b.add_relocations(sections[0], Encoding::Rela, edges);
  return b.build();
}

}  // namespace zyr::elf::test
