// ExchangeBufferGuard: see exchange_buffer.hpp.
//
// The guard object exists from the moment the CCSR has been read, before the
// first register is overridden, and remembers how far the override got. A
// failure in the middle of create() therefore undoes exactly the writes
// that were made instead of leaving instances held with nobody to restore
// them.
#include "driver/loading/exchange_buffer.hpp"

#include <utility>

namespace zyr::driver {

namespace xb = contract::xb;

ExchangeBufferGuard::ExchangeBufferGuard(const Device& device, std::uint32_t saved_ccsr) noexcept
    : device_(&device), saved_ccsr_(saved_ccsr) {
  for (std::uint32_t i = 0; i < xb::kInstances; ++i) operational_[i] = xb::operational(i);
}

DriverResult<ExchangeBufferGuard> ExchangeBufferGuard::create(const Device& device) {
  auto ccsr = device.read_config(xb::kCcsr);
  if (!ccsr) return std::unexpected(ccsr.error());
  ExchangeBufferGuard guard(device, *ccsr);

  // A failure below restores what was overridden so far and returns the
  // error; `partial` keeps the destructor from restoring a second time.
  auto undo = [&](std::uint32_t instances, bool ccsr_written, DriverError error) -> DriverResult<ExchangeBufferGuard> {
    (void)guard.restore(instances, ccsr_written);
    guard.device_ = nullptr;
    return std::unexpected(std::move(error));
  };
  for (std::uint32_t i = 0; i < xb::kInstances; ++i) {
    if (auto r = device.write_config(xb::address(i), xb::kHoldWord); !r) {
      // The failed write may or may not have reached the device: restore it too.
      return undo(i + 1, false, r.error());
    }
  }
  if (auto r = device.write_config(xb::kCcsr, *ccsr & ~xb::kCcsrLoadBits); !r) {
    return undo(xb::kInstances, true, r.error());
  }
  if (auto r = device.read_config(xb::kCcsr); !r) return undo(xb::kInstances, true, r.error());
  return guard;
}

ExchangeBufferGuard::ExchangeBufferGuard(ExchangeBufferGuard&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      operational_(other.operational_),
      saved_ccsr_(other.saved_ccsr_) {}

ExchangeBufferGuard::~ExchangeBufferGuard() {
  if (device_ != nullptr) (void)restore_all();
}

DriverResult<void> ExchangeBufferGuard::restore(std::uint32_t instances, bool ccsr) const {
  for (std::uint32_t i = 0; i < instances; ++i) {
    if (auto r = device_->write_config(xb::address(i), operational_[i]); !r) return r;
  }
  if (!ccsr) return {};
  if (auto r = device_->write_config(xb::kCcsr, saved_ccsr_); !r) return r;
  if (auto r = device_->read_config(xb::kCcsr); !r) return std::unexpected(r.error());
  return {};
}

DriverResult<void> ExchangeBufferGuard::restore_primary() const { return restore(xb::kPrimaryInstances, false); }

DriverResult<void> ExchangeBufferGuard::restore_all() const { return restore(xb::kInstances, true); }

}  // namespace zyr::driver
