// Fuzz target: inspect_object and the JSON form of its summary on arbitrary
// bytes. Any input must give a summary or an ElfError, never a crash, an
// out-of-bounds read or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "elf/object_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto summary = zyr::elf::inspect_object(std::span(data, size));
  if (summary) {
    const auto text = zyr::elf::summary_json(*summary);
    if (text.empty()) __builtin_trap();
  }
  return 0;
}
