// The choice of device backend from the --device text: the composition
// root's one decision about hardware. "sim" and "sim:key=value,..." give the
// simulated device with those options; any other text is a device node path
// for the Linux backend. The flows of device-probe, load and host-run open
// their Device through the backend chosen here, and keep this object alive
// for as long as the device.
//
// The simulated device is only declared here, so that the flows do not see
// the simulator's headers; device_backend.cpp is the one file that does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "driver/device/backend.hpp"
#include "support/error.hpp"

namespace zyr::sim {
class SimDevice;
}  // namespace zyr::sim

namespace zyr::cli {

// The device text when the command line names none.
inline constexpr const char* kDefaultDevice = "/dev/zyr0";

class DeviceBackend {
 public:
  // Refuses a malformed simulated-device text, naming the offending option.
  static Result<DeviceBackend> choose(std::string_view device_text);

  DeviceBackend(DeviceBackend&&) noexcept;
  DeviceBackend& operator=(DeviceBackend&&) noexcept;
  ~DeviceBackend();

  // The simulated device lives on the heap, so the backend a Device holds
  // stays where it is when this object moves.
  driver::Backend& backend() noexcept;
  // The text Device::open receives: the node path, or the simulated device's text.
  const std::string& path() const noexcept { return path_; }

  // What went wrong when the device was released, for the flow to report
  // once the device is closed: the simulated device's dump= files that could
  // not be written. Always success for the Linux backend.
  Result<void> check_released() const;

 private:
  DeviceBackend();

  std::unique_ptr<sim::SimDevice> sim_;  // null for the Linux backend
  std::string path_;
};

}  // namespace zyr::cli
