// The two queries on a finished artifact: its object's summary and the
// SHA-256 of its object. Both map "kernel.o" once and borrow its bytes; an
// object that shrinks meanwhile is an I/O error, not a result.
#include "elf/kernel_artifact.hpp"

#include "support/files.hpp"

namespace zyr::elf {

ElfResult<ObjectSummary> KernelArtifact::inspect() const {
  auto file = MappedFile::open(object);
  if (!file) return std::unexpected(ElfError::io(file.error()));
  auto summary = inspect_object(file->bytes());
  if (auto unchanged = file->check_unchanged(); !unchanged) return std::unexpected(ElfError::io(unchanged.error()));
  return summary;
}

ElfResult<Sha256Digest> KernelArtifact::digest() const {
  auto file = MappedFile::open(object);
  if (!file) return std::unexpected(ElfError::io(file.error()));
  const Sha256Digest digest = sha256(file->bytes());
  if (auto unchanged = file->check_unchanged(); !unchanged) return std::unexpected(ElfError::io(unchanged.error()));
  return digest;
}

}  // namespace zyr::elf
