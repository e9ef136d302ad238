// Reading whole files and mapping them read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace zyr {

// Reads the whole file; the error is the OS error (no context).
Result<std::vector<std::uint8_t>> read_file(const std::string& path);

// Writes the whole file, replacing it.
Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// A read-only view of a file's bytes: a private mapping for regular files,
// the content read whole for anything else (pipes, character devices).
class MappedFile {
 public:
  static Result<MappedFile> open(const std::string& path);
  // Takes over an open descriptor (closed by the call in every case).
  static Result<MappedFile> from_descriptor(int fd);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  // True when bytes() is a mapping of the file (false when read whole).
  bool mapped() const noexcept { return mapped_; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;
};

}  // namespace zyr
