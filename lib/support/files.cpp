// Bounded whole-file reads, file writes and read-only mappings.
//
// read_bounded() is the one loop every read goes through: it grows its
// buffer geometrically but never past the limit (plus one byte, to tell
// "exactly the limit" from "more"), and once the content's header declares
// its length it reads exactly that far. Regular files are checked against
// the limit by their size before anything is read.
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "support/mapping_faults.hpp"

namespace zyr {
namespace {

// Smallest growth step of read_bounded's buffer, 64 KiB; a full buffer larger than 128 KiB grows
// by half its size instead.
constexpr std::size_t kChunk = 65536;

Error exceeds(const std::string& path, const ReadLimit& limit) {
  return Error(fmt::format("{}: input exceeds {} bytes, the most {} may take", path, limit.max_bytes, limit.what));
}

Error declares_too_much(const std::string& path, const ReadLimit& limit, std::uint64_t declared) {
  return Error(fmt::format("{}: input declares {} bytes, more than the {} bytes {} may take", path, declared,
                           limit.max_bytes, limit.what));
}

// Reads from fd until end of file, the limit or the declared length.
Result<std::vector<std::uint8_t>> read_bounded(int fd, const std::string& path, const ReadLimit& limit,
                                               std::size_t size_hint) {
  // With max_bytes 100 and a header declaring 40, stop starts at 101 and the first resize makes
  // 101 bytes. A first read of 60 bytes sets stop to max(40, 60) = 60 and trims the buffer, so the
  // loop ends, and the result is cut back to 40 bytes. Without a header, reading a 101st byte
  // fails the read.
  std::vector<std::uint8_t> out;
  std::optional<std::uint64_t> declared;
  // One byte past the limit tells an input of exactly the limit from a longer one.
  std::uint64_t stop = limit.max_bytes == UINT64_MAX ? UINT64_MAX : limit.max_bytes + 1;
  std::size_t used = 0;
  try {
    // The hint is the regular file's size, capped at stop, so the buffer never exceeds limit plus
    // one; a pipe passes 0 and the buffer grows only as bytes arrive.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, stop)));
    while (used < stop) {
      if (out.size() == used) {
        const std::uint64_t grow = std::max<std::uint64_t>(kChunk, out.size() / 2);
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(stop, used + grow)));
      }
      const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error());
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      // The callback sees every byte read so far after each read until it returns a length; from
      // then on it is not called again.
      if (limit.declared_length && !declared) {
        declared = limit.declared_length(std::span<const std::uint8_t>(out.data(), used));
        if (declared) {
          if (*declared > limit.max_bytes) return std::unexpected(declares_too_much(path, limit, *declared));
          // Taking the max with used keeps stop from falling below what is already read, which
          // lets the loop condition end; the surplus is cut at the end.
          stop = std::max<std::uint64_t>(*declared, used);
          if (out.size() > stop) out.resize(static_cast<std::size_t>(stop));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error(fmt::format("{}: out of memory after reading {} bytes", path, used)));
  }
  // Without a declared length, a byte read past max_bytes means the input is too long; a declared
  // length was already checked against the limit.
  if (!declared && used > limit.max_bytes) return std::unexpected(exceeds(path, limit));
  if (declared && used > *declared) used = static_cast<std::size_t>(*declared);
  out.resize(used);
  out.shrink_to_fit();
  return out;
}

// Stores the size only for a regular file; false for a pipe, a device or a failed fstat, with size
// left as it was.
bool regular_size(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // When the page count or page size is unknown the limit becomes UINT64_MAX, which read_bounded
  // treats as no limit without adding one.
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

ReadLimit memory_limit(std::string what) { return ReadLimit{physical_memory_bytes(), std::move(what), {}}; }

Result<std::vector<std::uint8_t>> read_file(const std::string& path, const ReadLimit& limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  std::uint64_t size = 0;
  const bool regular = regular_size(fd, size);
  // A regular file too large for the limit fails before any read, unless a declared length may
  // stop reading earlier than the file's end.
  if (regular && size > limit.max_bytes && !limit.declared_length) {
    ::close(fd);
    return std::unexpected(exceeds(path, limit));
  }
  auto result = read_bounded(fd, path, limit, regular ? static_cast<std::size_t>(size) : 0);
  ::close(fd);
  return result;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) { return read_file(path, memory_limit()); }

Result<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is taken before close, which could change errno.
      Error e = last_os_error();
      ::close(fd);
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // An error reported by close is returned too, so a write that failed late is not taken as
  // success.
  if (::close(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

Result<MappedFile> MappedFile::open(const std::string& path, const ReadLimit& limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return from_descriptor(fd, path, limit);
}

Result<MappedFile> MappedFile::from_descriptor(int fd, std::string name, const ReadLimit& limit) {
  MappedFile file;
  file.name_ = std::move(name);
  std::uint64_t size = 0;
  // An empty regular file is not mapped; it goes through the read path and gives an empty buffer.
  const bool regular = regular_size(fd, size);
  // A regular file is mapped whatever its size: pages are read only when
  // touched, so the limit (which bounds memory) does not apply.
  if (regular && size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      file.data_ = static_cast<const std::uint8_t*>(p);
      file.size_ = static_cast<std::size_t>(size);
      file.mapped_ = true;
      // Registers the range with the fault guard so a page past a shrunk end reads as zeros; the
      // slot is kept for release() and changed().
      file.guard_slot_ = mapping_faults::add(p, file.size_);
      return file;
    }
  }
  // Reached for non-regular files and when mmap fails; the content is then read whole within the
  // limit.
  auto content = read_bounded(fd, file.name_, limit, regular ? static_cast<std::size_t>(size) : 0);
  ::close(fd);
  if (!content) return std::unexpected(content.error());
  file.owned_ = std::move(*content);
  file.data_ = file.owned_.data();
  file.size_ = file.owned_.size();
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

void MappedFile::release() noexcept {
  if (!mapped_) return;
  // Leaves the fault guard before unmapping, so the guard never watches a range this object no
  // longer maps.
  mapping_faults::remove(guard_slot_);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  mapped_ = false;
  guard_slot_ = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this == &other) return *this;
  release();
  owned_ = std::move(other.owned_);
  name_ = std::move(other.name_);
  mapped_ = other.mapped_;
  size_ = other.size_;
  guard_slot_ = other.guard_slot_;
  data_ = mapped_ ? other.data_ : owned_.data();
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapped_ = false;
  other.guard_slot_ = -1;
  return *this;
}

MappedFile::~MappedFile() { release(); }

bool MappedFile::changed() const noexcept { return mapped_ && mapping_faults::faulted(guard_slot_); }

Result<void> MappedFile::check_unchanged() const {
  if (changed()) return std::unexpected(Error(name_ + ": file shrank while it was being read"));
  return {};
}

}  // namespace zyr
