// The device's exchange-buffer control registers around application loading.
//
// ExchangeBufferGuard saves the CCSR, holds all sixteen exchange-buffer
// instances with the hold word and clears the CCSR's load bits while the
// tiles are loaded (the registers and words: contract::xb);
// restore_primary() makes instances 0–7 operational again, restore_all()
// all sixteen and the saved CCSR. Releasing the guard restores everything
// again and ignores the result, so every path out of a load leaves the
// registers as they were (as far as the device accepts writes).
//
// The operational control words are computed (contract::xb::operational),
// not read from the device.
#pragma once

#include <array>
#include <cstdint>

#include "contract/registers.hpp"
#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"

namespace zyr::driver {

class ExchangeBufferGuard {
 public:
  // Reads the CCSR, writes the hold word to every instance, writes the CCSR
  // with bits 1 and 10 cleared and reads it back once. Should a register
  // access fail on the way, whatever was already overridden is restored
  // before the error is returned, so a failed guard leaves nothing held.
  static DriverResult<ExchangeBufferGuard> create(const Device& device);

  ExchangeBufferGuard(ExchangeBufferGuard&& other) noexcept;
  ExchangeBufferGuard& operator=(ExchangeBufferGuard&&) = delete;
  ExchangeBufferGuard(const ExchangeBufferGuard&) = delete;
  ExchangeBufferGuard& operator=(const ExchangeBufferGuard&) = delete;
  // restore_all(), result ignored.
  ~ExchangeBufferGuard();

  // Instances 0–7 operational; 8–15 stay held.
  DriverResult<void> restore_primary() const;
  // All instances operational, then the saved CCSR, then one read of it.
  DriverResult<void> restore_all() const;

  const std::array<std::uint32_t, contract::xb::kInstances>& operational() const noexcept { return operational_; }
  std::uint32_t saved_ccsr() const noexcept { return saved_ccsr_; }

 private:
  ExchangeBufferGuard(const Device& device, std::uint32_t saved_ccsr) noexcept;

  // Writes the operational word to instances [0, instances), then the saved
  // CCSR when `ccsr` is set; the first failure ends it.
  DriverResult<void> restore(std::uint32_t instances, bool ccsr) const;

  const Device* device_;  // null once moved from
  std::array<std::uint32_t, contract::xb::kInstances> operational_;
  std::uint32_t saved_ccsr_;
};

}  // namespace zyr::driver
