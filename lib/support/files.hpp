// Reading whole files with a bound, and mapping them read-only.
//
// Every input may be a stream (a pipe, /dev/stdin, a character device), so
// every read carries a ReadLimit: the most bytes its format can justify, and
// optionally the length the content's own header declares. A read that
// would pass the limit fails with an error naming the file before the
// memory is taken, so /dev/zero given as an input ends in an error, not in
// an exhausted heap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zyr {

// The length the content's header declares, from the bytes read so far; nullopt while the header is still
// incomplete. Reading stops at that length.
using DeclaredLength = std::function<std::optional<std::uint64_t>(std::span<const std::uint8_t>)>;

struct ReadLimit {
  std::uint64_t max_bytes = 0;  // never more than this
  std::string what;             // what is read, for the error: "a bootloader image"
  DeclaredLength declared_length = {};
};

// The machine's physical memory in bytes: no input held in memory can be larger.
std::uint64_t physical_memory_bytes();
// A limit of the machine's physical memory for content of any kind.
ReadLimit memory_limit(std::string what = "an input");

// Reads the whole file, or up to its declared length. Fails with
// "{path}: input exceeds {max} bytes, the most {what} may take" (or, when the header
// declares more, "{path}: input declares {n} bytes, more than the {max} bytes {what} may take");
// other errors are the OS error (no context).
Result<std::vector<std::uint8_t>> read_file(const std::string& path, const ReadLimit& limit);
// The same, bounded by physical memory.
Result<std::vector<std::uint8_t>> read_file(const std::string& path);

// Writes the whole file, replacing it.
Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// A read-only view of a file's bytes: a private mapping for regular files,
// the content read whole (within `limit`) for anything else (pipes,
// character devices).
//
// A mapped file that shrinks while it is read (a report still being written,
// a copy being replaced) would end the process with SIGBUS when a page past
// the new end is touched. While a MappedFile exists, such a fault inside its
// mapping is caught instead: the page reads as zeros, and changed() reports
// it. A reader therefore reads on as over any other bytes and, before it
// trusts its result, asks check_unchanged().
class MappedFile {
 public:
  static Result<MappedFile> open(const std::string& path, const ReadLimit& limit = memory_limit());
  // Takes over an open descriptor (closed by the call in every case);
  // `name` names the file in errors.
  static Result<MappedFile> from_descriptor(int fd, std::string name = "input",
                                            const ReadLimit& limit = memory_limit());

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  // True when bytes() is a mapping of the file (false when read whole).
  bool mapped() const noexcept { return mapped_; }
  const std::string& name() const noexcept { return name_; }
  // True when the file shrank under the mapping and part of bytes() read as zeros.
  bool changed() const noexcept;
  // "{name}: file shrank while it was being read" when changed().
  Result<void> check_unchanged() const;

 private:
  MappedFile() = default;
  void release() noexcept;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  int guard_slot_ = -1;  // this mapping's slot in the fault guard (mapping_faults.hpp)
  std::string name_;
  std::vector<std::uint8_t> owned_;
};

}  // namespace zyr
