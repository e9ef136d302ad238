// The two queries on a finished artifact: its object's summary and the
// SHA-256 of its object. Both map "kernel.o" once and borrow its bytes.
#include "elf/kernel_artifact.hpp"

#include "support/files.hpp"

namespace zyr::elf {

ElfResult<ObjectSummary> KernelArtifact::inspect() const {
  auto file = MappedFile::open(object);
  if (!file) return std::unexpected(ElfError::io(file.error()));
  return inspect_object(file->bytes());
}

ElfResult<Sha256Digest> KernelArtifact::digest() const {
  auto file = MappedFile::open(object);
  if (!file) return std::unexpected(ElfError::io(file.error()));
  return sha256(file->bytes());
}

}  // namespace zyr::elf
