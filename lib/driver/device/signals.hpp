// Blocking asynchronous signals for the device work of a subcommand.
#pragma once

#include "driver/device/driver_error.hpp"

namespace zyr::driver {

// Blocks every blockable signal but the synchronous fault signals (SIGBUS,
// SIGSEGV, SIGFPE, SIGILL, SIGTRAP) for the calling thread, for good: an
// interrupt from the terminal stays pending instead of stopping the program
// in the middle of a device sequence. Io "block device interrupt signals"
// when the set cannot be built or the mask cannot be changed.
DriverResult<void> block_device_interrupt_signals();

}  // namespace zyr::driver
