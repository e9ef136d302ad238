// KernelArtifact: the three files of one compiled kernel, all in one cache
// entry — the compiled program ("kernel.tbx", written by the compiler), the
// tile ELF object ("kernel.o") and the kernel metadata ("kernel.json"), both
// extracted from the program by the object tool. The program itself never
// reads the metadata; it only produces it and reports where it is.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "elf/elf_error.hpp"
#include "elf/object_summary.hpp"
#include "support/sha256.hpp"

namespace zyr::elf {

struct KernelArtifact {
  std::filesystem::path tbx;
  std::filesystem::path object;
  std::filesystem::path metadata;

  // inspect_object of the whole "kernel.o" (Io when it cannot be read).
  ElfResult<ObjectSummary> inspect() const;
  // SHA-256 of the bytes of "kernel.o" only.
  ElfResult<Sha256Digest> digest() const;
};

}  // namespace zyr::elf
