// A pipe already holding some bytes, for tests that give a stream as an
// input path: the write end is closed after the bytes are in, so a reader
// sees them and then end of file. The read end is inheritable, so a child
// started afterwards opens the same pipe through path() ("/dev/fd/N"), as
// process substitution does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyr::test {

class PipeInput {
 public:
  explicit PipeInput(const std::vector<std::uint8_t>& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // room for the content, so writing never blocks
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("pipe content does not fit");
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~PipeInput() { ::close(fd_); }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  int fd() const { return fd_; }
  std::string path() const { return "/dev/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

}  // namespace zyr::test
