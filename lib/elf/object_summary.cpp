// inspect_object: gates on the raw header, then one pass over the symbol
// table and one over the sections.
//
// The gates look at the bytes before the ELF reader does, so that a 64-bit,
// big-endian or foreign-machine object is refused with our own message
// whatever else is wrong with it. After ObjectFile::parse has succeeded the
// summary cannot fail except through a relocation section that cannot be
// decoded: names that cannot be read are treated as empty (symbols) or
// skipped (sections).
#include "elf/object_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "elf/object_file.hpp"
#include "elf/symbol_rules.hpp"

namespace zyr::elf {

ElfResult<ObjectSummary> inspect_object(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 20 || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F' ||
      bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2LSB) {
    return std::unexpected(ElfError::link("kernel object is not little-endian ELF32"));
  }
  const std::uint16_t machine = static_cast<std::uint16_t>(bytes[18] | (bytes[19] << 8));
  if (machine != kTessaronMachine) {
    return std::unexpected(ElfError::link(fmt::format("ELF machine 0x{:x} is not Tessaron", machine)));
  }

  auto object = ObjectFile::parse(bytes);
  if (!object) return std::unexpected(object.error());

  ObjectSummary summary;
  for (std::size_t i = 1; i < object->symbol_count(); ++i) {
    auto symbol = object->symbol(i);
    if (!symbol) continue;  // cannot happen below symbol_count()
    const auto name = object->symbol_name(*symbol).value_or(std::string_view{});
    if (name.empty() || symbol->type == STT_FILE) continue;
    if (symbol->shndx == SHN_UNDEF) {
      summary.undefined_symbols.emplace_back(name);
    } else if (is_definition(*symbol, name)) {
      summary.defined_symbols.emplace_back(name);
    }
  }
  std::stable_sort(summary.defined_symbols.begin(), summary.defined_symbols.end());
  std::stable_sort(summary.undefined_symbols.begin(), summary.undefined_symbols.end());

  std::vector<RelocationEntry> relocations;
  for (std::size_t i = 1; i < object->section_count(); ++i) {
    if (auto read = object->relocations_for(i, relocations); !read) return std::unexpected(read.error());
    for (const auto& r : relocations) summary.relocation_types.push_back(r.type);
  }
  std::sort(summary.relocation_types.begin(), summary.relocation_types.end());
  summary.relocation_types.erase(std::unique(summary.relocation_types.begin(), summary.relocation_types.end()),
                                 summary.relocation_types.end());

  summary.architecture = "Tessaron";
  for (std::size_t i = 1; i < object->section_count(); ++i) {
    if (auto name = object->section_name(i)) summary.sections.emplace_back(*name);
  }
  return summary;
}

std::string summary_json(const ObjectSummary& summary) {
  // Every text in the summary was checked as UTF-8 by the reader, so the
  // writer cannot throw.
  nlohmann::ordered_json json;
  json["architecture"] = summary.architecture;
  json["sections"] = summary.sections;
  json["defined_symbols"] = summary.defined_symbols;
  json["undefined_symbols"] = summary.undefined_symbols;
  json["relocation_types"] = summary.relocation_types;
  return json.dump(2);
}

}  // namespace zyr::elf
