// Global definitions and section reachability (the linker's --gc-sections).
//
// Here's how it works. First every object's symbol table is scanned once
// and each global or weak definition is entered by name into `definitions`,
// mapping it to the (object, section) pair that defines it; a second
// definition of a name is a duplicate, found before any root is looked up.
// Local definitions stay out: they resolve only inside their object, through
// their section index. The roots are the sections defining the root
// symbols. From there a work list visits each kept section once and follows
// its relocations: a relocation against a symbol that lies in a section of
// the same object reaches that section, whatever the symbol's kind; one
// against an undefined, absolute or common symbol reaches the section that
// defines the name globally, possibly in another object, or nothing when no
// object defines it (the relocation pass reports it later). Cycles end
// because a pair is only expanded the first time it is kept.
#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "elf/link.hpp"
#include "elf/symbol_rules.hpp"

namespace zyr::elf {

KeptSections::KeptSections(std::span<const ObjectFile> objects) {
  first_.reserve(objects.size() + 1);
  first_.push_back(0);
  for (const auto& object : objects) first_.push_back(first_.back() + object.section_count());
  kept_.assign(first_.back(), false);
}

bool KeptSections::insert(SectionKey key) {
  if (key.object + 1 >= first_.size() || key.section >= first_[key.object + 1] - first_[key.object]) {
    throw std::out_of_range("kept section index");
  }
  auto flag = kept_[first_[key.object] + key.section];
  if (flag) return false;
  flag = true;
  ++count_;
  return true;
}

bool KeptSections::contains(SectionKey key) const noexcept {
  return key.object + 1 < first_.size() && key.section < first_[key.object + 1] - first_[key.object] &&
         kept_[first_[key.object] + key.section];
}

namespace {

// The defining section of each global name. Names are borrowed from the
// objects' string tables; the pair is held in 32-bit halves (no link has 2^32
// objects) so that a slot of the open-addressing table is 24 bytes.
struct Definition {
  std::uint32_t object = 0;
  std::uint32_t section = 0;
  SectionKey key() const noexcept { return SectionKey{object, section}; }
};
using Definitions = absl::flat_hash_map<std::string_view, Definition>;

ElfResult<Definitions> global_definitions(std::span<const ObjectFile> objects) {
  std::size_t capacity = 0;
  for (const auto& object : objects) capacity += object.symbol_count();
  Definitions definitions;
  definitions.reserve(capacity);
  for (std::size_t o = 0; o < objects.size(); ++o) {
    const ObjectFile& object = objects[o];
    for (std::size_t i = 1; i < object.symbol_count(); ++i) {
      const SymbolEntry symbol = object.symbol_at(i);
      if (symbol.binding == STB_LOCAL || !has_ordinary_section_index(symbol) || !symbol.section) continue;
      const auto name = object.symbol_name(symbol);
      if (!name || !is_definition(symbol, *name)) continue;
      const Definition definition{static_cast<std::uint32_t>(o), *symbol.section};
      if (!definitions.try_emplace(*name, definition).second) {
        return std::unexpected(ElfError::link(fmt::format("duplicate symbol {}", *name)));
      }
    }
  }
  return definitions;
}

}  // namespace

ElfResult<KeptSections> reachable_sections(std::span<const ObjectFile> objects,
                                           std::span<const std::string> root_symbols) {
  auto definitions = global_definitions(objects);
  if (!definitions) return std::unexpected(definitions.error());

  std::vector<SectionKey> pending;
  for (const auto& root : root_symbols) {
    const auto found = definitions->find(root);
    if (found == definitions->end()) {
      return std::unexpected(ElfError::link(fmt::format("missing retained symbol {}", root)));
    }
    pending.push_back(found->second.key());
  }

  KeptSections kept(objects);
  std::vector<RelocationEntry> relocations;
  while (!pending.empty()) {
    const SectionKey key = pending.back();
    pending.pop_back();
    const ObjectFile& object = objects[key.object];
    // A pair that names no section fails where the section is looked up.
    if (auto section = object.section(key.section); !section) return std::unexpected(section.error());
    if (!kept.insert(key)) continue;
    if (auto read = object.relocations_for(key.section, relocations); !read) return std::unexpected(read.error());
    for (const auto& r : relocations) {
      if (r.symbol == 0) continue;
      auto symbol = object.symbol(r.symbol);
      if (!symbol) return std::unexpected(symbol.error());
      if (symbol->shndx == SHN_XINDEX && !symbol->section) {
        return std::unexpected(
            ElfError::object(fmt::format("extended section index of symbol {} cannot be resolved", r.symbol)));
      }
      if (symbol->section) {
        pending.push_back(SectionKey{key.object, *symbol->section});
        continue;
      }
      auto name = object.require_symbol_name(*symbol);
      if (!name) return std::unexpected(name.error());
      if (const auto found = definitions->find(*name); found != definitions->end()) {
        pending.push_back(found->second.key());
      }
    }
  }
  return kept;
}

}  // namespace zyr::elf
