// block_device_interrupt_signals: after it, an interrupt stays pending
// instead of ending the process. Run in a child process, whose mask the
// test runner does not share.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/device/signals.hpp"

namespace zyr::test {
namespace {

TEST(BlockDeviceInterruptSignals, InterruptStaysPendingInsteadOfEndingTheProcess) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!driver::block_device_interrupt_signals()) ::_exit(2);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    const bool all_blocked = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGHUP) &&
                             sigismember(&mask, SIGUSR1);
    // A fault signal cannot be held back (the kernel ends the process instead of
    // blocking it), so it stays unblocked and reaches its handler.
    const bool faults_unblocked = !sigismember(&mask, SIGBUS) && !sigismember(&mask, SIGSEGV);
    ::_exit(sigismember(&pending, SIGINT) && sigismember(&pending, SIGTERM) && all_blocked && faults_unblocked ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zyr::test
