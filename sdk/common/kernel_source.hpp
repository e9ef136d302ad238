// The kernel source language of the stand-in compiler `bric` (described in
// sdk/README.md): sections with flags and alignment, labels, symbols with
// binding and type, data directives and relocation directives.
//
// assemble_kernel reads the text once, line by line, into a KernelModule:
// the sections with their bytes and relocations, and the symbol table in
// order of first mention. Names are resolved at the end, so a symbol may be
// used before it is defined. The first error ends the assembly and names its
// line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyr::sdk {

inline constexpr std::uint16_t kTessaronMachine = 248;
// Sections larger than this are refused: tile memory is far smaller, and the
// assembler must not be made to allocate without bound.
inline constexpr std::uint64_t kMaxSectionSize = 16u << 20;

enum class SectionKind { ProgBits, NoBits };
enum class Binding { Local, Global, Weak };
enum class SymbolType { NoType, Object, Function };

struct SourceRelocation {
  std::uint32_t offset = 0;  // in the section
  std::uint32_t type = 0;    // 0..255: the ELF32 type field
  std::size_t symbol = 0;    // index into KernelModule::symbols
  std::int32_t addend = 0;
};

struct SourceSection {
  std::string name;
  SectionKind kind = SectionKind::ProgBits;
  std::uint32_t flags = 0;  // SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR | SHF_TLS
  std::uint32_t alignment = 1;
  std::vector<std::uint8_t> bytes;  // ProgBits content
  std::uint64_t size = 0;           // equals bytes.size() for ProgBits
  std::vector<SourceRelocation> relocations;
};

struct SourceSymbol {
  std::string name;
  // Index into KernelModule::sections; none for undefined and absolute symbols.
  std::optional<std::size_t> section;
  bool absolute = false;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  Binding binding = Binding::Local;
  SymbolType type = SymbolType::NoType;
  bool defined() const noexcept { return section.has_value() || absolute; }
};

struct KernelModule {
  std::string kernel_name;
  std::uint16_t machine = kTessaronMachine;
  std::vector<SourceSection> sections;
  std::vector<SourceSymbol> symbols;
};

struct SourceError {
  std::size_t line = 0;  // 1-based
  std::string message;
};

// `default_name` becomes the kernel name unless the source gives one with
// `.kernel`.
std::expected<KernelModule, SourceError> assemble_kernel(std::string_view text, std::string_view default_name);

std::string_view binding_name(Binding binding) noexcept;
std::string_view symbol_type_name(SymbolType type) noexcept;
// The section's flags as the letters of the `.section` directive ("ax").
std::string section_flag_letters(std::uint32_t flags);

}  // namespace zyr::sdk
