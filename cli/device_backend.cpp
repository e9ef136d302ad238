// The backend choice: see device_backend.hpp. The special members are
// defined here, where sim::SimDevice is a complete type.
#include "device_backend.hpp"

#include <fmt/format.h>

#include "driver/device/linux_backend.hpp"
#include "sim/sim_device.hpp"

namespace zyr::cli {

DeviceBackend::DeviceBackend() = default;
DeviceBackend::DeviceBackend(DeviceBackend&&) noexcept = default;
DeviceBackend& DeviceBackend::operator=(DeviceBackend&&) noexcept = default;
DeviceBackend::~DeviceBackend() = default;

// Stores the text as the path in every case; only a text that is_sim_device_text accepts builds a
// SimDevice, otherwise sim_ stays null and backend() hands out the Linux backend.
Result<DeviceBackend> DeviceBackend::choose(std::string_view device_text) {
  DeviceBackend chosen;
  chosen.path_ = std::string(device_text);
  if (sim::is_sim_device_text(device_text)) {
    auto sim = sim::SimDevice::from_text(device_text);
    if (!sim) {
      // The simulator's own error is kept as the cause, under a message that quotes the whole
      // device text.
      return std::unexpected(Error(fmt::format("invalid simulated device \"{}\"", device_text), Error(sim.error())));
    }
    chosen.sim_ = std::move(*sim);
  }
  return chosen;
}

Result<void> DeviceBackend::check_released() const {
  // Success when there is no simulated device or its dump did not fail; otherwise the dump failure
  // becomes the cause.
  if (!sim_ || !sim_->dump_failure()) return {};
  return std::unexpected(Error("simulated device could not dump tile memories", Error(*sim_->dump_failure())));
}

driver::Backend& DeviceBackend::backend() noexcept {
  if (sim_) return *sim_;
  return driver::linux_backend();
}

}  // namespace zyr::cli
