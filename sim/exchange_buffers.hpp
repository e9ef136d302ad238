// The exchange-buffer control registers, the CCSR and the host-interface
// register 0x3044 of the simulated device.
//
// The sixteen control registers (0x5404 + i × 0x400 for instances 0–7,
// 0x19804 + i × 0x400 for 8–15) start with their operational words (request
// id 0 for instances 0–7, 1 for 8–15) and the CCSR (0x2000) with
// kInitialCcsr. While tiles are loaded the host holds the instances with
// the word of request id 63 and clears CCSR bits 1 and 10; afterwards it
// puts everything back. The component remembers the CCSR as it was when
// the hold began, so tests can ask whether the registers are restored, and
// the secondary bootloader can ask whether they are held for loading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zyr::sim {

class DeviceModel;

class ExchangeBuffers {
 public:
  static constexpr std::uint32_t kCcsr = 0x2000;
  static constexpr std::uint32_t kInitialCcsr = 0x00000C07;  // bits 1 and 10 set, as on a running device
  static constexpr std::uint32_t kHostInterface = 0x3044;
  static constexpr std::uint32_t kHoldWord = 0x7FFFFFA;   // request id 63
  static constexpr std::uint32_t kInstances = 16;

  explicit ExchangeBuffers(DeviceModel& model) : model_(model) {}

  // Sets the power-on values and watches the control registers.
  void install();

  static std::uint32_t control_register(std::uint32_t instance) noexcept;
  static std::uint32_t operational_word(std::uint32_t instance) noexcept;

  std::uint32_t control(std::uint32_t instance) const noexcept;
  std::uint32_t ccsr() const noexcept;
  std::uint32_t host_interface() const noexcept;

  // Instances 0–7 operational, 8–15 held, CCSR bits 1 and 10 clear: the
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
