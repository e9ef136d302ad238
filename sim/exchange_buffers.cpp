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

namespace xb = contract::xb;

std::uint32_t ExchangeBuffers::control_register(std::uint32_t instance) noexcept { return xb::address(instance); }

std::uint32_t ExchangeBuffers::operational_word(std::uint32_t instance) noexcept { return xb::operational(instance); }

void ExchangeBuffers::install() {
  auto& registers = model_.registers();
  registers.poke(xb::kCcsr, kInitialCcsr);
  for (std::uint32_t i = 0; i < xb::kInstances; ++i) {
    registers.poke(control_register(i), operational_word(i));
    registers.add_write_hook(control_register(i), [this, i](std::uint32_t value) {
      if (value != xb::kHoldWord) return;
      ++holds_;
      for (std::uint32_t j = 0; j < xb::kInstances; ++j) {
        if (j != i && control(j) == xb::kHoldWord) return;  // a hold already in force keeps its snapshot
      }
      ccsr_before_hold_ = ccsr();
    });
  }
}

std::uint32_t ExchangeBuffers::control(std::uint32_t instance) const noexcept {
  return model_.registers().peek(control_register(instance));
}

std::uint32_t ExchangeBuffers::ccsr() const noexcept { return model_.registers().peek(xb::kCcsr); }

std::uint32_t ExchangeBuffers::host_interface() const noexcept {
  return model_.registers().peek(contract::kHostInterfaceRegister);
}

bool ExchangeBuffers::held_for_loading() const noexcept {
  for (std::uint32_t i = 0; i < xb::kInstances; ++i) {
    if (control(i) != (i < xb::kPrimaryInstances ? operational_word(i) : xb::kHoldWord)) return false;
  }
  return (ccsr() & xb::kCcsrLoadBits) == 0;
}

bool ExchangeBuffers::restored() const noexcept {
  for (std::uint32_t i = 0; i < xb::kInstances; ++i) {
    if (control(i) != operational_word(i)) return false;
  }
  return ccsr() == ccsr_before_hold_.value_or(kInitialCcsr);
}

}  // namespace zyr::sim
