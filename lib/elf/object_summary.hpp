// inspect_object: the summary of one kernel object, and its JSON form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elf/elf_error.hpp"

namespace zyr::elf {

inline constexpr std::uint16_t kTessaronMachine = 248;

struct ObjectSummary {
  std::string architecture;
  std::vector<std::string> sections;
  std::vector<std::string> defined_symbols;
  std::vector<std::string> undefined_symbols;
  std::vector<std::uint32_t> relocation_types;
};

// Summarises the complete content of one object file. Refuses anything but
// a little-endian ELF32 object for the Tessaron machine before parsing it.
ElfResult<ObjectSummary> inspect_object(std::span<const std::uint8_t> bytes);

// The pretty JSON text (two-space indentation, keys in field order, no
// trailing newline).
std::string summary_json(const ObjectSummary& summary);

}  // namespace zyr::elf
