// The backend that talks to a real ZYR through its kernel driver's node.
#pragma once

#include "driver/device/backend.hpp"

namespace zyr::driver {

// The process-wide Linux backend (it holds no state).
Backend& linux_backend() noexcept;

}  // namespace zyr::driver
