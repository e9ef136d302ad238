// Output files that are replaced whole or not at all.
//
// An OutputFile is created under a fresh name of its own in the directory of
// its destination (".{stem}.{random}{extension}", made with O_CREAT|O_EXCL),
// filled through its descriptor or by a child process given its temporary
// path, and renamed over the destination by commit() once its content has
// been flushed to disk. Until then the destination keeps its previous
// content; an OutputFile dropped without a successful commit() removes its
// temporary file, so a failed write (a full disk, a killed tool) leaves
// neither a truncated file nor a stray temporary one behind.
//
// Two kinds of destination:
//  - a path the user named (OutputKind::UserPath): a symbolic link is
//    followed and the file it names is replaced (the link stays), keeping
//    that file's permission bits; an existing file that is not a regular
//    file (a terminal, /dev/null, a pipe) cannot be replaced and is written
//    in place;
//  - a path the program owns (OutputKind::OwnedPath: cache entries, dumps):
//    whatever the path names now, a symbolic link included, is replaced and
//    never written through.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/error.hpp"

namespace zyr {

enum class OutputKind { UserPath, OwnedPath };

class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& destination, OutputKind kind = OutputKind::UserPath);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The descriptor to write to (owned by this object).
  int descriptor() const noexcept { return fd_; }
  // The path a child process writes to: the temporary file, or the
  // destination itself when it is written in place.
  const std::string& writing_path() const noexcept { return temporary_.empty() ? destination_ : temporary_; }

  // Writes all of `bytes` at the descriptor's position.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Flushes the content to disk and renames it over the destination. On
  // failure the temporary file is removed and the destination is untouched.
  Result<void> commit();

 private:
  OutputFile() = default;
  void discard() noexcept;

  std::string destination_;  // after following symbolic links for a UserPath
  std::string temporary_;    // empty when the destination is written in place
  int fd_ = -1;
  std::optional<unsigned> keep_mode_;  // permission bits of the file replaced
};

// Creates, writes and commits one output file.
Result<void> write_file_atomically(const std::string& destination, std::span<const std::uint8_t> bytes,
                                   OutputKind kind = OutputKind::UserPath);

// Refuses an output that names the same existing regular file as one of the
// inputs of the run (same device and inode, symbolic links followed), before
// anything is written: "output {output} is the same file as input {input}".
// Outputs that do not exist yet, and files that are not regular files
// (/dev/null given for both), pass.
Result<void> refuse_output_over_input(const std::string& output, std::span<const std::string> inputs);

}  // namespace zyr
