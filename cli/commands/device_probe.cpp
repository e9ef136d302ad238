// device-probe: its argument and its flow. The flow blocks signals, opens
// the device, initialises it through its control unit and reports success.
// The device is released before the report line, on success and on failure
// alike, so that a failure at its release (a simulated device's dump that
// cannot be written) fails the probe.
#include "commands/device_probe.hpp"

#include <fmt/format.h>

#include <memory>

#include "driver/device/device.hpp"
#include "driver/device/signals.hpp"
#include "options.hpp"

namespace zyr::cli {
namespace {

// Opens and initialises the device; it is released when this returns.
Result<void> probe(DeviceBackend& backend) {
  auto device = driver::Device::open(backend.backend(), backend.path());
  if (!device) return std::unexpected(device.error().to_error());
  if (auto r = device->initialize(); !r) return std::unexpected(r.error().to_error());
  return {};
}

Result<void> run_device_probe(const DeviceProbe& args) {
  if (auto r = driver::block_device_interrupt_signals(); !r) return std::unexpected(r.error().to_error());
  auto backend = DeviceBackend::choose(args.device);
  if (!backend) return std::unexpected(backend.error());
  if (auto r = probe(*backend); !r) return r;
  if (auto r = backend->check_released(); !r) return r;

  fmt::print("deviceProbe=PASS\n");
  return {};
}

}  // namespace

CommandBuilder register_device_probe(CLI::App& app) {
  auto args = std::make_shared<DeviceProbe>();
  app.description("Open and initialise the device through its control unit");
  add_device(app, args->device);
  return build_from(args, run_device_probe);
}

}  // namespace zyr::cli
