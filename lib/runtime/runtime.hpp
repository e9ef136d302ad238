// Runtime: the facade through which the load and host-run subcommands use
// the device.
//
// open() blocks asynchronous signals for good, opens the device node,
// initialises the device through its control unit and replays the
// configuration image; load() runs the loader for one application and then
// applies the package's device configuration writes; host_session() makes
// the host exchange session of the loaded application
// (runtime_host_session.cpp). The runtime owns the
// Device for the rest of the subcommand; loaders and host sessions borrow
// it and must not outlive the runtime. Every failure is a RuntimeError
// wrapping the first DriverError met.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/device/backend.hpp"
#include "driver/device/device.hpp"
#include "driver/host/host_session.hpp"
#include "package/application.hpp"
#include "runtime/runtime_error.hpp"

namespace zyr::runtime {

class Runtime {
 public:
  // Signals blocked, device opened (through `backend`), initialised and
  // configured; on a failure after the open the device is released again.
  static RuntimeResult<Runtime> open(driver::Backend& backend, std::string_view device_path,
                                     std::span<const std::uint8_t> configuration);

  // Loads `application` with the bootloader ELF `bootloader`, then writes
  // the package's device configuration in package order; the first failing
  // write ends it and the writes before it stay applied.
  RuntimeResult<void> load(const package::Application& application, std::span<const std::uint8_t> bootloader,
                           std::uint32_t final_mark) const;

  // A host session on the runtime's device with a copy of the
  // application's host exchange; it must not outlive the runtime.
  RuntimeResult<driver::HostSession> host_session(const package::Application& application) const;

  const driver::Device& device() const noexcept { return device_; }

 private:
  explicit Runtime(driver::Device device) noexcept : device_(std::move(device)) {}

  driver::Device device_;
};

}  // namespace zyr::runtime
