// The choice of device backend from the --device text: the composition
// root's one decision about hardware. "sim" and "sim:key=value,..." give the
// simulated device with those options; any other text is a device node path
// for the Linux backend. The flows of device-probe, load and host-run open
// their Device through the backend chosen here, and keep this object alive
// for as long as the device.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "driver/device/backend.hpp"
#include "sim/sim_device.hpp"
#include "support/error.hpp"

namespace zyr::cli {

class DeviceBackend {
 public:
  // Refuses a malformed simulated-device text, naming the offending option.
  static Result<DeviceBackend> choose(std::string_view device_text);

  driver::Backend& backend() noexcept;
  // The text Device::open receives: the node path, or the simulated device's text.
  const std::string& path() const noexcept { return path_; }
  // The simulated device, or null for the Linux backend.
  sim::SimDevice* sim() noexcept { return sim_.get(); }

 private:
  std::unique_ptr<sim::SimDevice> sim_;
  std::string path_;
};

}  // namespace zyr::cli
