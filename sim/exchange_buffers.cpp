// Exchange-buffer registers: see exchange_buffers.hpp.
//
// The registers are plain cells; the only hook is on the control registers,
// to note the CCSR when a hold begins (the host clears its bits only after
// holding the instances). A hold written while another instance is still
// held keeps the earlier snapshot, so a host that forgets to restore is
// caught by restored().
#include "sim/exchange_buffers.hpp"

#include "sim/device_model.hpp"

namespace zyr::sim {

std::uint32_t ExchangeBuffers::control_register(std::uint32_t instance) noexcept {
  return instance < 8 ? 0x5404 + instance * 0x400 : 0x1B804 + (instance - 8) * 0x400;
}

std::uint32_t ExchangeBuffers::operational_word(std::uint32_t instance) noexcept {
  return instance < 8 ? 0x2 : 0x20820A;
}

void ExchangeBuffers::install() {
  auto& registers = model_.registers();
  registers.poke(kCcsr, kInitialCcsr);
  for (std::uint32_t i = 0; i < kInstances; ++i) {
    registers.poke(control_register(i), operational_word(i));
    registers.add_write_hook(control_register(i), [this, i](std::uint32_t value) {
      if (value != kHoldWord) return;
      ++holds_;
      for (std::uint32_t j = 0; j < kInstances; ++j) {
        if (j != i && control(j) == kHoldWord) return;  // a hold already in force keeps its snapshot
      }
      ccsr_before_hold_ = ccsr();
    });
  }
}

std::uint32_t ExchangeBuffers::control(std::uint32_t instance) const noexcept {
  return model_.registers().peek(control_register(instance));
}

std::uint32_t ExchangeBuffers::ccsr() const noexcept { return model_.registers().peek(kCcsr); }

std::uint32_t ExchangeBuffers::host_interface() const noexcept { return model_.registers().peek(kHostInterface); }

bool ExchangeBuffers::held_for_loading() const noexcept {
  for (std::uint32_t i = 0; i < kInstances; ++i) {
    if (control(i) != (i < 8 ? operational_word(i) : kHoldWord)) return false;
  }
  return (ccsr() & 0x402) == 0;
}

bool ExchangeBuffers::restored() const noexcept {
  for (std::uint32_t i = 0; i < kInstances; ++i) {
    if (control(i) != operational_word(i)) return false;
  }
  return ccsr() == ccsr_before_hold_.value_or(kInitialCcsr);
}

}  // namespace zyr::sim
