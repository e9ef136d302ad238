// The kernel source as the cache key saw it.
//
// The cache key covers the source's content, and the compiler reads the
// source again by itself. A file edited between the two reads, or a source
// that cannot be read twice (a FIFO, /dev/stdin), would publish an entry
// keyed by one text that holds the object of another. A SourceSnapshot
// reads the source once and remembers the digest of exactly those bytes
// and the identity of the file they came from, so that compile() can make
// sure the compiler saw the same bytes before anything is published:
//
//  - a regular file is compiled from its own path, so the compiler's
//    argument vector, its messages and anything it resolves relative to the
//    source stay as they are; after the compiler has finished, the file
//    must still be the same file (device, inode), with the same size,
//    modification and change times, and hash to the same digest, or the
//    compile is refused and nothing is published. Any write to the file
//    moves its change time, which no user can set back.
//  - anything else is read once and compiled from a copy of the bytes that
//    were hashed, under the source's own file name in a private staging
//    directory, since reading it again would give other bytes or none.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "elf/elf_error.hpp"
#include "support/sha256.hpp"

namespace zyr::elf {

class SourceSnapshot {
 public:
  // Reads the whole source once. Io when it cannot be read, or when it
  // changed while it was being read.
  static ElfResult<SourceSnapshot> take(const std::filesystem::path& source);

  const std::filesystem::path& path() const noexcept { return path_; }
  // The bytes read, exactly as the cache key covers them.
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  bool regular() const noexcept { return regular_; }

  // Io "kernel source {path} changed while it was compiled" when the
  // regular file no longer holds the bytes read; success for a copy.
  ElfResult<void> verify_unchanged() const;

 private:
  SourceSnapshot() = default;

  std::filesystem::path path_;
  std::vector<std::uint8_t> bytes_;
  Sha256Digest digest_{};
  bool regular_ = false;
  struct stat identity_ {};
};

// The path the compiler is given: the source itself for a regular file, or
// a copy of the snapshot's bytes in a staging directory made under
// `staging_parent`, removed again when this object goes away.
class CompilerInput {
 public:
  static ElfResult<CompilerInput> prepare(const SourceSnapshot& source, const std::filesystem::path& staging_parent);

  CompilerInput(CompilerInput&& other) noexcept;
  CompilerInput& operator=(CompilerInput&&) = delete;
  ~CompilerInput();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  CompilerInput() = default;

  std::filesystem::path path_;
  std::filesystem::path staging_;  // empty when the source is used as it is
};

}  // namespace zyr::elf
