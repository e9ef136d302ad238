// SourceSnapshot and CompilerInput: see source_snapshot.hpp.
//
// The snapshot's bytes are read through one descriptor whose status is
// taken before and after the read: a regular file that changed size or
// times in between was being written, and its bytes are not a version of
// the file at all. The bytes are kept (kernel sources are small) so that a
// source that is not a regular file can be staged for the compiler.
#include "elf/source_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "elf/toolchain.hpp"
#include "support/files.hpp"
#include "support/output_file.hpp"

namespace zyr::elf {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Same file, same size, no write since: what a version of a file is.
bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

ElfError changed(const std::filesystem::path& path, std::string_view when) {
  return ElfError::io(Error(fmt::format("kernel source {} changed while it was {}", display_path(path), when)));
}

}  // namespace

ElfResult<SourceSnapshot> SourceSnapshot::take(const std::filesystem::path& source) {
  SourceSnapshot snapshot;
  snapshot.path_ = source;
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ElfError::io(last_os_error()));
  if (::fstat(fd, &snapshot.identity_) != 0) {
    Error e = last_os_error();
    ::close(fd);
    return std::unexpected(ElfError::io(std::move(e)));
  }
  snapshot.regular_ = S_ISREG(snapshot.identity_.st_mode);

  const int reading = ::dup(fd);
  if (reading < 0) {
    Error e = last_os_error();
    ::close(fd);
    return std::unexpected(ElfError::io(std::move(e)));
  }
  auto content = MappedFile::from_descriptor(reading);
  if (!content) {
    ::close(fd);
    return std::unexpected(ElfError::io(content.error()));
  }
  snapshot.bytes_.assign(content->bytes().begin(), content->bytes().end());

  struct stat after {};
  const bool stat_ok = ::fstat(fd, &after) == 0;
  ::close(fd);
  if (snapshot.regular_ && (!stat_ok || !same_version(snapshot.identity_, after) ||
                            snapshot.bytes_.size() != static_cast<std::size_t>(after.st_size))) {
    return std::unexpected(changed(source, "read"));
  }
  snapshot.digest_ = sha256(snapshot.bytes_);
  return snapshot;
}

ElfResult<void> SourceSnapshot::verify_unchanged() const {
  if (!regular_) return {};
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0 || !same_version(identity_, now)) {
    return std::unexpected(changed(path_, "compiled"));
  }
  // The times prove it for every write; the content is checked as well,
  // for file systems whose times are coarse.
  auto content = read_file(path_.string());
  if (!content || sha256(*content) != digest_) return std::unexpected(changed(path_, "compiled"));
  return {};
}

ElfResult<CompilerInput> CompilerInput::prepare(const SourceSnapshot& source,
                                                const std::filesystem::path& staging_parent) {
  CompilerInput input;
  if (source.regular()) {
    input.path_ = source.path();
    return input;
  }
  std::string pattern = (staging_parent / ".source-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(ElfError::io(last_os_error()));
  input.staging_ = pattern;
  // The source's own file name, for the compiler's messages and for any
  // rule it has about names; "source" when the path has none.
  std::filesystem::path name = source.path().filename();
  if (name.empty() || name == "." || name == "..") name = "source";
  input.path_ = input.staging_ / name;
  if (auto r = write_file_atomically(input.path_.string(), source.bytes(), OutputKind::OwnedPath); !r) {
    return std::unexpected(ElfError::io(r.error()));
  }
  return input;
}

CompilerInput::CompilerInput(CompilerInput&& other) noexcept
    : path_(std::move(other.path_)), staging_(std::exchange(other.staging_, std::filesystem::path())) {}

CompilerInput::~CompilerInput() {
  if (staging_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(staging_, ignored);
}

}  // namespace zyr::elf
