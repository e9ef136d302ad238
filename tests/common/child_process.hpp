// Runs a piece of a test in a forked child process: for what must not touch
// the test runner itself (a signal mask, a fault that could end the process).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace zyr::test {

// Runs `body` in a child process and returns its exit status (what `body`
// returned), or 128 plus the signal that ended it.
template <typename F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zyr::test
