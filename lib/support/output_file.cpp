// OutputFile: see output_file.hpp.
//
// The temporary file lives in the destination's own directory, so that the
// final rename(2) never crosses a file system and replaces the destination
// in one step. Its content is flushed with fsync before the rename (through
// our descriptor, and through a fresh one when a child process replaced the
// temporary file's inode by writing a new file under its name), and the
// directory is flushed after it as far as the file system allows.
#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

namespace zyr {
namespace {

// Symbolic links are followed this many times at most, like the kernel does.
constexpr int kMaxLinkDepth = 40;
// Keeps the temporary name within NAME_MAX whatever the destination's name.
constexpr std::size_t kMaxStemBytes = 160;

// The path a chain of symbolic links ends at, also when its last target
// does not exist yet (the output then creates it, as open(O_CREAT) would).
std::string follow_links(std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      path = std::move(target);
    } else {
      path = (std::filesystem::path(path).parent_path() / target).string();
    }
  }
  return path;
}

std::string directory_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string random_suffix() {
  std::uint8_t bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto mix = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(mix >> (8 * i));
  }
  std::string text;
  for (const std::uint8_t b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// ".{stem}.{random}{extension}" beside the destination: hidden, and with the
// destination's extension for tools that look at it.
std::string temporary_name(const std::string& destination) {
  const std::filesystem::path dest(destination);
  std::string stem = dest.stem().string();
  if (stem.size() > kMaxStemBytes) stem.resize(kMaxStemBytes);
  std::string extension = dest.extension().string();
  if (extension.size() > 16) extension.clear();
  const std::string name = fmt::format(".{}.{}{}", stem, random_suffix(), extension);
  return (std::filesystem::path(directory_of(destination)) / name).string();
}

void sync_directory(const std::string& directory) noexcept {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the file is already complete under its final name; some
  // file systems cannot flush a directory at all.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& destination, OutputKind kind) {
  OutputFile out;
  out.destination_ = destination;

  if (kind == OutputKind::UserPath) {
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // A device or a pipe is written where it is; there is nothing to
      // replace. Opened by the name given, since /dev/stdout and the like
      // are links only the kernel can follow.
      out.fd_ = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (out.fd_ < 0) return std::unexpected(last_os_error());
      return out;
    }
    out.destination_ = follow_links(destination);
    if (::stat(out.destination_.c_str(), &st) == 0) out.keep_mode_ = st.st_mode & 07777;
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(out.destination_);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out.fd_ = fd;
      out.temporary_ = std::move(name);
      return out;
    }
    if (errno != EEXIST) return std::unexpected(last_os_error());
  }
  return std::unexpected(os_error(EEXIST));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      keep_mode_(other.keep_mode_) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, std::string()).c_str());
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> OutputFile::commit() {
  const auto fail = [this]() -> Result<void> {
    Error e = last_os_error();
    discard();
    return std::unexpected(std::move(e));
  };
  if (temporary_.empty()) {
    // Written in place: a failed close can be the first report of a failed write.
    if (::close(std::exchange(fd_, -1)) != 0) return fail();
    return {};
  }

  if (::fsync(fd_) != 0) return fail();
  struct stat ours {
  }, named{};
  if (::fstat(fd_, &ours) != 0 || ::lstat(temporary_.c_str(), &named) != 0) return fail();
  if (ours.st_ino != named.st_ino || ours.st_dev != named.st_dev) {
    // A child process wrote a new file under the temporary name.
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!synced) return fail();
  }
  if (keep_mode_ && ::fchmod(fd_, *keep_mode_) != 0) return fail();
  if (::close(std::exchange(fd_, -1)) != 0) return fail();
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return fail();
  temporary_.clear();
  sync_directory(directory_of(destination_));
  return {};
}

Result<void> write_file_atomically(const std::string& destination, std::span<const std::uint8_t> bytes,
                                   OutputKind kind) {
  auto out = OutputFile::create(destination, kind);
  if (!out) return std::unexpected(out.error());
  if (auto r = out->write(bytes); !r) return r;
  return out->commit();
}

Result<void> refuse_output_over_input(const std::string& output, std::span<const std::string> inputs) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return {};
  for (const std::string& input : inputs) {
    struct stat in {};
    if (::stat(input.c_str(), &in) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return std::unexpected(Error(fmt::format("output {} is the same file as input {}", output, input)));
    }
  }
  return {};
}

}  // namespace zyr
