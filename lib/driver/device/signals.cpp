// block_device_interrupt_signals: fill a set with every signal and block it,
// except the signals a faulting instruction raises (SIGBUS, SIGSEGV, SIGFPE,
// SIGILL, SIGTRAP). Blocking those never delays them: the kernel delivers a
// fault signal that is blocked by resetting it to its default action and
// ending the process, bypassing any handler. Left unblocked, SIGBUS reaches
// the handler that turns a shrunk file mapping into an I/O error
// (support/mapping_faults.hpp).
//
// The old mask is not kept: the program never restores it. SIGKILL and
// SIGSTOP cannot be blocked and still act. pthread_sigmask reports its
// failure as a return value rather than through errno, so that number is
// the OS error reported.
#include "driver/device/signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace zyr::driver {

DriverResult<void> block_device_interrupt_signals() {
  sigset_t all;
  if (::sigemptyset(&all) != 0 || ::sigfillset(&all) != 0)
    return std::unexpected(io_error("block device interrupt signals"));
  for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) ::sigdelset(&all, fault);
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &all, nullptr); rc != 0) {
    return std::unexpected(DriverError::io("block device interrupt signals", os_error(rc)));
  }
  return {};
}

}  // namespace zyr::driver
