// The bounded read of a package or profile report from a stream: arbitrary
// bytes through a pipe, read as far as their Cap'n Proto segment table
// declares (capnp_stream_length) within a limit. Every input must end in
// the bytes the table declares (or all there were, when the stream ends
// first, or the part read when the table is refused) or in the limit's
// error; never past the limit, never a crash or a hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/capnp_reader.hpp"
#include "support/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kLimit = 1024;
  if (size > (1 << 20)) return 0;
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fds[1], data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  const zyr::ReadLimit limit{kLimit, "a package", zyr::package::capnp_stream_length};
  auto file = zyr::MappedFile::from_descriptor(fds[0], "fuzz", limit);
  const auto declared = zyr::package::capnp_stream_length(std::span(data, size));
  if (!file) {
    // Only a declared length past the limit, or a stream past it without
    // a complete table, is refused.
    if (declared && *declared <= kLimit) std::abort();
    if (!declared && size <= kLimit) std::abort();
    return 0;
  }
  const auto bytes = file->bytes();
  if (bytes.size() > kLimit || bytes.size() > size) std::abort();
  if (!bytes.empty() && std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
  // Whatever was read, a message reader takes it without a crash.
  (void)zyr::package::capnp_message_words(bytes);
  return 0;
}
