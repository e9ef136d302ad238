// The device-probe flow: block signals, open the device, initialise it
// through its control unit and report success. The device is released when
// the flow returns, on success and on failure alike.
#include <fmt/format.h>

#include "device_backend.hpp"
#include "driver/device/device.hpp"
#include "driver/device/signals.hpp"
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_device_probe(const DeviceProbe& args) {
  if (auto r = driver::block_device_interrupt_signals(); !r) return std::unexpected(r.error().to_error());
  auto backend = DeviceBackend::choose(args.device);
  if (!backend) return std::unexpected(backend.error());

  auto device = driver::Device::open(backend->backend(), backend->path());
  if (!device) return std::unexpected(device.error().to_error());
  if (auto r = device->initialize(); !r) return std::unexpected(r.error().to_error());

  fmt::print("deviceProbe=PASS\n");
  return {};
}

}  // namespace zyr::cli
