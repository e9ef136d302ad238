// Which symbol-table entries count as definitions.
//
// The object summary, the linker's global definitions and its final symbol
// table share one rule: an entry defines its name when its section index
// names an ordinary section (below SHN_LORESERVE, or the SHN_XINDEX escape)
// and it is a function or data object, or an untyped global, or an untyped
// local whose name does not begin with "$" ("$x", "$d" and friends are
// mapping symbols that mark code and data inside a section, not names).
#pragma once

#include <elf.h>

#include <string_view>

#include "elf/object_file.hpp"

namespace zyr::elf {

inline bool has_ordinary_section_index(const SymbolEntry& s) noexcept {
  return s.shndx != SHN_UNDEF && (s.shndx < SHN_LORESERVE || s.shndx == SHN_XINDEX);
}

inline bool is_definition(const SymbolEntry& s, std::string_view name) noexcept {
  if (!has_ordinary_section_index(s)) return false;
  if (s.type == STT_OBJECT || s.type == STT_FUNC) return true;
  if (s.type != STT_NOTYPE) return false;
  return s.binding != STB_LOCAL || !name.starts_with('$');
}

}  // namespace zyr::elf
