// Synchronisation marks on the two HSP registers, and the autoloader poll.
//
// A mark is a 16-bit value written as the whole register; reading counts
// only the low 16 bits. The waits are plain polling loops with one rule
// each iteration keeps: read the register first, then compare, then test
// the deadline (taken once, before the first read, from the monotonic
// clock), then sleep 100 µs. So a zero time-out still reads once, and time
// spent in register reads counts against the time-out.
#include <algorithm>

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "driver/device/device.hpp"
#include "support/log.hpp"

namespace zyr::driver {
namespace {

bool is_hsp_register(std::uint32_t offset) {
  return offset == contract::kHostMarkRegister || offset == contract::kDeviceMarkRegister;
}

}  // namespace

DriverResult<void> Device::write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) const {
  // The range check comes first: an oversized mark is refused whatever the register.
  if (mark > contract::kMaxMark) return std::unexpected(DriverError::invalid("HSP mark out of range"));
  if (!is_hsp_register(register_offset)) {
    return std::unexpected(
        DriverError::invalid(fmt::format("0x{:x} is not an HSP synchronization control register", register_offset)));
  }
  if (auto r = write_config(register_offset, mark); !r) return r;
  // The read-back pushes the posted write out to the device.
  if (auto r = read_config(register_offset); !r) return std::unexpected(r.error());
  return {};
}

DriverResult<void> Device::set_mark(std::uint32_t mark) const {
  return write_sync_mark(contract::kHostMarkRegister, mark);
}

DriverResult<void> Device::wait_mark(std::uint32_t register_offset, std::uint32_t expected,
                                     std::chrono::nanoseconds timeout) const {
  if (log::enabled(log::kDriver, log::Level::Trace)) {
    const auto timeout_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds::zero()));
    log::emit(log::kDriver, log::Level::Trace, "waiting for HSP mark",
              {{"register", fmt::format("0x{:x}", register_offset)},
               {"expected", expected},
               {"timeout_ms", static_cast<std::uint64_t>(timeout_ms.count())}});
  }
  const auto deadline = deadline_after(timeout);
  for (;;) {
    auto value = read_config(register_offset);
    if (!value) return std::unexpected(value.error());
    const std::uint32_t observed = *value & 0xFFFF;
    // `expected` is compared unmasked: above 0xFFFF it can never be seen.
    if (observed == expected) {
      if (log::enabled(log::kDriver, log::Level::Trace)) {
        log::emit(log::kDriver, log::Level::Trace, "observed HSP mark",
                  {{"register", fmt::format("0x{:x}", register_offset)}, {"observed", observed}});
      }
      return {};
    }
    if (backend_->monotonic_now() >= deadline) {
      return std::unexpected(DriverError::timeout(
          fmt::format("HSP register 0x{:x}: expected {}, observed {}", register_offset, expected, observed)));
    }
    backend_->poll_sleep(kPollInterval);
  }
}

DriverResult<void> Device::clear_host_sync_marks() const {
  for (const std::uint32_t offset : {contract::kHostMarkRegister, contract::kDeviceMarkRegister}) {
    if (auto r = write_config(offset, 0); !r) return r;
    auto value = read_config(offset);
    if (!value) return std::unexpected(value.error());
    if ((*value & 0xFFFF) != 0) {
      return std::unexpected(
          DriverError::invalid(fmt::format("HSP register 0x{:x} did not clear: observed {}", offset, *value & 0xFFFF)));
    }
  }
  return {};
}

DriverResult<void> Device::wait_autoloader(std::chrono::nanoseconds timeout) const {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    auto status = read_config(contract::kAutoloaderStatus);
    if (!status) return std::unexpected(status.error());
    if ((*status & contract::kAutoloaderBusy) == 0) return {};
    if (backend_->monotonic_now() >= deadline) return std::unexpected(DriverError::timeout("hardware autoloader"));
    backend_->poll_sleep(kPollInterval);
  }
}

}  // namespace zyr::driver
