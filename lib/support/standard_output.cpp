// The first write error of standard output and the end of a program whose
// reader has gone: see standard_output.hpp.
#include "support/standard_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zyr {
namespace {

int first_error = 0;

}  // namespace

void note_standard_output_error(int errnum) noexcept {
  if (first_error == 0) first_error = errnum != 0 ? errnum : EIO;
}

Result<void> finish_standard_output() {
  errno = 0;
  if (std::fflush(stdout) != 0) note_standard_output_error(errno);
  // The flag without a noted error: some write nobody checked; EIO stands in.
  if (std::ferror(stdout)) note_standard_output_error(EIO);
  if (first_error == 0) return {};
  return std::unexpected(Error("write error: " + os_error(first_error).message()));
}

bool standard_output_pipe_broken() noexcept { return first_error == EPIPE; }

void die_of_broken_pipe() noexcept {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

}  // namespace zyr
