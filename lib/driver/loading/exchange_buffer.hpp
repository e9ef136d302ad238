// The device's exchange-buffer control registers around application loading.
//
// ExchangeBufferGuard saves the CCSR (0x2000), holds all sixteen
// exchange-buffer instances with the control word of request id 63 and
// clears CCSR bits 1 and 10 while the tiles are loaded; restore_primary()
// makes instances 0–7 operational again, restore_all() all sixteen and the
// saved CCSR. Releasing the guard restores everything again and ignores the
// result, so every path out of a load leaves the registers as they were
// (as far as the device accepts writes).
//
// The operational control words are computed (request id i / 8 for
// instance i), not read from the device. The xb helpers give the register
// offset of an instance and the control word of a request id.
#pragma once

#include <array>
#include <cstdint>

#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"

namespace zyr::driver {

namespace xb {

inline constexpr std::uint32_t kCcsr = 0x2000;
inline constexpr std::uint32_t kInstances = 16;
// CCSR bits 1 and 10, cleared while the guard holds the exchange buffers.
inline constexpr std::uint32_t kCcsrLoadBits = 0x402;
inline constexpr std::uint32_t kHoldRequestId = 63;

// The control register of instance 0–15: 0x5404 + i × 0x400 below 8,
// 0x19804 + i × 0x400 from 8 on.
constexpr std::uint32_t address(std::uint32_t instance) noexcept {
  return (instance < 8 ? 0x5404u : 0x19804u) + instance * 0x400u;
}

// Bit 1 set, and the 6-bit request id at bits 3, 9, 15 and 21.
constexpr std::uint32_t control(std::uint32_t request_id) noexcept {
  const std::uint32_t r = request_id & 0x3F;
  return 2u | r << 3 | r << 9 | r << 15 | r << 21;
}

static_assert(address(7) == 0x7004 && address(8) == 0x1B804 && address(15) == 0x1D404);
static_assert(control(0) == 0x2 && control(1) == 0x20820A && control(63) == 0x7FFFFFA);

}  // namespace xb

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

  const std::array<std::uint32_t, xb::kInstances>& operational() const noexcept { return operational_; }
  std::uint32_t saved_ccsr() const noexcept { return saved_ccsr_; }

 private:
  ExchangeBufferGuard(const Device& device, std::uint32_t saved_ccsr) noexcept;

  // Writes the operational word to instances [0, instances), then the saved
  // CCSR when `ccsr` is set; the first failure ends it.
  DriverResult<void> restore(std::uint32_t instances, bool ccsr) const;

  const Device* device_;  // null once moved from
  std::array<std::uint32_t, xb::kInstances> operational_;
  std::uint32_t saved_ccsr_;
};

}  // namespace zyr::driver
