// The configuration window: see configuration_window.hpp.
#include "sim/configuration_window.hpp"

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "sim/device_model.hpp"

namespace zyr::sim {
namespace {

// Enforces the loading window for host register writes. The window opens when the device mark is
// cleared or when the autoloader gets a reset write. While it is open, on_host_write reports as a
// violation any write outside the set of registers that used_by_loading recognises, unless the
// model is halted. close() ends the window when the application takes its initial mark.
bool used_by_loading(std::uint32_t offset) noexcept {
  if (offset == contract::kAutoloaderStatus || offset == contract::kAutoloaderArgument ||
      offset == contract::kAutoloaderData || offset == contract::kHostInterfaceRegister ||
      offset == contract::kHostMarkRegister || offset == contract::kDeviceMarkRegister ||
      offset == contract::xb::kCcsr) {
    return true;
  }
  for (std::uint32_t i = 0; i < contract::xb::kInstances; ++i) {
    if (offset == contract::xb::address(i)) return true;
  }
  return false;
}

}  // namespace

void ConfigurationWindow::on_host_write(DeviceModel& model, std::uint32_t offset, std::uint32_t value) {
  const bool replay_done = offset == contract::kDeviceMarkRegister && value == 0;
  const bool upload_starts = offset == contract::kAutoloaderStatus && (value & contract::kAutoloaderBusy) == 0;
  // The opening writes themselves are never checked, and a repeated one simply keeps the window
  // open.
  if (replay_done || upload_starts) {
    loading_ = true;
    return;
  }
  if (!loading_ || used_by_loading(offset) || model.halted()) return;
  model.violate(ProtocolRule::EarlyConfiguration,
                fmt::format("configuration write 0x{:x} to 0x{:x} after the configuration replay and before the "
                            "application's initial synchronisation: package configuration writes come after the load",
                            value, offset));
}

}  // namespace zyr::sim
