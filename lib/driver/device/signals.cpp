// block_device_interrupt_signals: fill a set with every signal and block it.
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
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &all, nullptr); rc != 0) {
    return std::unexpected(DriverError::io("block device interrupt signals", os_error(rc)));
  }
  return {};
}

}  // namespace zyr::driver
