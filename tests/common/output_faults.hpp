// Runs a program with its standard output on a device or pipe that fails
// writes, or with a file-size limit that makes the disk look full, and
// reports how it ended: its exit status or the signal that ended it, and
// its standard error.
//
//  - StdoutTarget::Discarded: /dev/null, for runs under a file-size limit;
//  - StdoutTarget::FullDevice: /dev/full, every write fails with ENOSPC;
//  - StdoutTarget::ClosedPipe: a pipe whose reading end is closed, every
//    write raises SIGPIPE (or fails with EPIPE when the signal is ignored
//    or blocked);
//  - file_size_limit: RLIMIT_FSIZE with SIGXFSZ ignored, so a write past
//    the limit fails with EFBIG, like a disk that filled up at that point.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace zyr::test {

enum class StdoutTarget { Captured, Discarded, FullDevice, ClosedPipe };

struct FaultRunOptions {
  StdoutTarget stdout_target = StdoutTarget::Captured;
  bool ignore_sigpipe = false;  // as a parent that ignores SIGPIPE leaves it
  std::optional<rlim_t> file_size_limit;
};

struct FaultRunResult {
  std::optional<int> exit_status;  // set when the program exited
  std::optional<int> signal;       // set when a signal ended it
  std::string out;                 // standard output when captured
  std::string err;
};

inline FaultRunResult run_with_faults(const std::vector<std::string>& argv, const FaultRunOptions& options) {
  TempDir dir;
  const std::string out_path = (dir / "out").string();
  int pipe_fds[2] = {-1, -1};
  if (options.stdout_target == StdoutTarget::ClosedPipe) {
    if (::pipe(pipe_fds) != 0) std::abort();
    // No reader from the start: not even for a moment after the fork.
    ::close(pipe_fds[0]);
  }

  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  // Standard error through a pipe, which no file-size limit applies to.
  int err_fds[2];
  if (::pipe(err_fds) != 0) std::abort();

  const pid_t pid = ::fork();
  if (pid == 0) {
    int out = -1;
    switch (options.stdout_target) {
      case StdoutTarget::Captured: out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
      case StdoutTarget::Discarded: out = ::open("/dev/null", O_WRONLY); break;
      case StdoutTarget::FullDevice: out = ::open("/dev/full", O_WRONLY); break;
      case StdoutTarget::ClosedPipe: out = pipe_fds[1]; break;
    }
    ::close(err_fds[0]);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(err_fds[1], 2) < 0) ::_exit(125);
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(argp[0], argp.data());
    ::_exit(127);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  ::close(err_fds[1]);
  FaultRunResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      result.err.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(err_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(out_path);
  return result;
}

}  // namespace zyr::test
