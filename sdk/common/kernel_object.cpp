// The object and metadata writers of the stand-in compiler.
//
// The object goes through the shared ELF writer: sections first, so that
// their header indices are known, then the symbols with locals ahead of the
// others (ELF wants sh_info of .symtab to split the two groups), and last the
// relocation sections, whose entries name the symbols by their final index.
#include "common/kernel_object.hpp"

#include <elf.h>

#include <nlohmann/json.hpp>

#include "elfwriter/elf_writer.hpp"

namespace zyr::sdk {
namespace {

// Maps the source binding to its ELF STB_ value; the return after the switch is reached only for a
// value outside the three enumerators.
std::uint8_t elf_binding(Binding binding) {
  switch (binding) {
    case Binding::Local: return STB_LOCAL;
    case Binding::Global: return STB_GLOBAL;
    case Binding::Weak: return STB_WEAK;
  }
  return STB_GLOBAL;
}

// Maps the source symbol type to its ELF STT_ value, falling back to STT_NOTYPE for a value
// outside the three enumerators.
std::uint8_t elf_type(SymbolType type) {
  switch (type) {
    case SymbolType::NoType: return STT_NOTYPE;
    case SymbolType::Object: return STT_OBJECT;
    case SymbolType::Function: return STT_FUNC;
  }
  return STT_NOTYPE;
}

}  // namespace

// section_index and symbol_index translate positions in the module's vectors into the indices the
// builder hands back. The relocation loop reads both, so it has to run after the section and
// symbol loops.
std::vector<std::uint8_t> build_kernel_object(const KernelModule& module, std::string_view source_name) {
  elfwriter::ObjectBuilder builder;
  builder.set_machine(module.machine);

  std::vector<std::uint32_t> section_index;
  section_index.reserve(module.sections.size());
  for (const SourceSection& s : module.sections) {
    if (s.kind == SectionKind::NoBits) {
      section_index.push_back(builder.add_nobits(s.name, s.size, s.alignment, s.flags));
    } else {
      section_index.push_back(builder.add_section(s.name, SHT_PROGBITS, s.flags, s.bytes, s.alignment));
    }
  }

  // Sized up front because the two passes below fill it out of source order: entry i is the ELF
  // index of module.symbols[i]. With symbols [g global, l local], l is added before g.
  std::vector<std::uint32_t> symbol_index(module.symbols.size());
  // Added before either pass, so the STT_FILE symbol heads the local group.
  builder.add_symbol(std::string(source_name), SHN_ABS, 0, STB_LOCAL, STT_FILE);
  for (const bool locals : {true, false}) {
    for (std::size_t i = 0; i < module.symbols.size(); ++i) {
      const SourceSymbol& s = module.symbols[i];
      if ((s.binding == Binding::Local) != locals) continue;
      // A symbol placed by a label gets its section's header index, an absolute (.set) symbol gets
      // SHN_ABS, and any other symbol is undefined (SHN_UNDEF).
      const std::uint32_t section = s.section ? section_index[*s.section] : s.absolute ? SHN_ABS : SHN_UNDEF;
      symbol_index[i] = builder.add_symbol(s.name, section, s.value, elf_binding(s.binding), elf_type(s.type), s.size);
    }
  }

  for (std::size_t i = 0; i < module.sections.size(); ++i) {
    const SourceSection& s = module.sections[i];
    // A section without relocations gets no relocation section at all.
    if (s.relocations.empty()) continue;
    std::vector<elfwriter::Relocation> entries;
    entries.reserve(s.relocations.size());
    for (const SourceRelocation& r : s.relocations) {
      // r.symbol is a position in module.symbols; it goes through symbol_index because the
      // locals-first order renumbered the symbols.
      entries.push_back({r.offset, r.type, symbol_index[r.symbol], r.addend});
    }
    // Always RELA, so each addend is stored in the entry and not in the section bytes.
    builder.add_relocations(section_index[i], elfwriter::Encoding::Rela, std::move(entries));
  }
  return builder.build();
}

// ordered_json keeps keys in the order they are inserted here, so the document's layout follows
// this code.
std::string build_kernel_metadata(const KernelModule& module, std::string_view target, std::string_view source_name,
                                  std::span<const std::string> options) {
  using Json = nlohmann::ordered_json;
  Json sections = Json::array();
  // Example: an "ax" .text of 16 bytes, an "aw" .data of 8 and an "aw" @nobits .bss of 32 give
  // code 16, data 8 and zero 32.
  std::uint64_t code = 0, data = 0, zero = 0, relocations = 0;
  for (const SourceSection& s : module.sections) {
    sections.push_back(Json{{"name", s.name},
                            {"type", s.kind == SectionKind::NoBits ? "nobits" : "progbits"},
                            {"flags", section_flag_letters(s.flags)},
                            {"alignment", s.alignment},
                            {"size", s.size},
                            {"relocations", s.relocations.size()}});
    relocations += s.relocations.size();
    // A section without SHF_ALLOC is still listed and still adds to the relocation count, but to
    // none of the three size totals.
    if (!(s.flags & SHF_ALLOC)) continue;
    if (s.kind == SectionKind::NoBits)
      zero += s.size;
    else if (s.flags & SHF_EXECINSTR)
      code += s.size;
    else
      data += s.size;
  }
  Json symbols = Json::array();
  for (const SourceSymbol& s : module.symbols) {
    // The symbol's section is the section name, "*ABS*" for a .set symbol, or JSON null for an
    // undefined symbol.
    Json section = s.section ? Json(module.sections[*s.section].name) : s.absolute ? Json("*ABS*") : Json(nullptr);
    symbols.push_back(Json{{"name", s.name},
                           {"binding", binding_name(s.binding)},
                           {"type", symbol_type_name(s.type)},
                           {"section", std::move(section)},
                           {"value", s.value},
                           {"size", s.size}});
  }
  const Json document{{"kernel", module.kernel_name},
                      {"target", target},
                      {"source", source_name},
                      {"options", options},
                      {"machine", module.machine},
                      {"sizes", Json{{"code", code}, {"data", data}, {"zero", zero}, {"relocations", relocations}}},
                      {"sections", std::move(sections)},
                      {"symbols", std::move(symbols)}};
  // Kernel and file names may hold any bytes; the document stays valid UTF-8.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace zyr::sdk
