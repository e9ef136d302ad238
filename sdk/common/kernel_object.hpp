// What the stand-in compiler makes of an assembled kernel: the tile ELF
// object (ELF32, little-endian, relocatable) and the metadata document.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/kernel_source.hpp"

namespace zyr::sdk {

// The object: the module's sections in source order (section indices from
// 1), a ".rela" section for each section with relocations, the symbol table
// (a file symbol naming `source_name`, then the local symbols, then the
// global and weak ones, each group in order of first mention) and the string
// tables. The machine is the module's (248, Tessaron, unless `.machine`).
std::vector<std::uint8_t> build_kernel_object(const KernelModule& module, std::string_view source_name);

// The metadata: a pretty JSON document with the kernel's name, target,
// source file name, compiler options, sections, symbols and sizes (layout in
// sdk/README.md), ending with a newline.
std::string build_kernel_metadata(const KernelModule& module, std::string_view target, std::string_view source_name,
                                  std::span<const std::string> options);

}  // namespace zyr::sdk
