// The exchange-buffer control registers, the CCSR and the host-interface
// register of the simulated device (contract/registers.hpp).
//
// The sixteen control registers start with their operational words
// (request id 0 for instances 0–7, 1 for 8–15) and the CCSR with
// kInitialCcsr. While tiles are loaded the host holds the instances with
// the hold word (request id 63) and clears the CCSR's load bits (1 and 10);
// afterwards it puts everything back. The component remembers the CCSR as
// it was when the hold began, so tests can ask whether the registers are
// restored, and the secondary bootloader can ask whether they are held for
// loading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "contract/registers.hpp"

namespace zyr::sim {

class DeviceModel;

class ExchangeBuffers {
 public:
  static constexpr std::uint32_t kInitialCcsr = 0x00000C07;  // bits 1 and 10 set, as on a running device

  explicit ExchangeBuffers(DeviceModel& model) : model_(model) {}

  // Sets the power-on values and watches the control registers.
  void install();

  static std::uint32_t control_register(std::uint32_t instance) noexcept;
  static std::uint32_t operational_word(std::uint32_t instance) noexcept;

  std::uint32_t control(std::uint32_t instance) const noexcept;
  std::uint32_t ccsr() const noexcept;
  std::uint32_t host_interface() const noexcept;

  // Instances 0–7 operational, 8–15 held, the CCSR's load bits clear: the
  // state in which the secondary bootloader takes tile images.
  bool held_for_loading() const noexcept;
  // Every instance operational and the CCSR as it was before the first hold
  // (or as it was at power-on, when nothing was ever held).
  bool restored() const noexcept;
  // Writes of the hold word seen so far.
  std::uint32_t holds() const noexcept { return holds_; }

 private:
  DeviceModel& model_;
  std::optional<std::uint32_t> ccsr_before_hold_;
  std::uint32_t holds_ = 0;
};

}  // namespace zyr::sim
