// The opening that load and host-run share: read the package, choose the
// device backend, read the configuration image and open the runtime with it
// (which blocks asynchronous signals, then opens, initialises and
// configures the device); load() then reads the bootloader and loads the
// application.
//
// The files are read in the order the steps use them, so a missing
// configuration is reported only after the package has been read, and a
// missing bootloader only after the device has been opened, initialised and
// configured. The configuration bytes are dropped as soon as the runtime
// has replayed them.
//
// The members are declared in the order they are made, so they are released
// in reverse on every path: the runtime (closing the device) before the
// backend it reaches the device through, before the application. A flow
// that succeeded calls close() before its report line, so that what the
// device does when it is released (the simulated device's dump) is part of
// the flow's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_backend.hpp"
#include "package/application.hpp"
#include "runtime/runtime.hpp"
#include "support/error.hpp"

namespace zyr::cli {

class OpenedApplication {
 public:
  static Result<OpenedApplication> open(const std::string& package, std::string_view device,
                                        const std::string& configuration);

  // Loads the application with the bootloader ELF at `bootloader`, ending
  // at `final_mark`.
  Result<void> load(const std::string& bootloader, std::uint32_t final_mark) const;

  // Releases the runtime (closing the device) and reports what failed on
  // the way (DeviceBackend::check_released). runtime() is gone afterwards.
  Result<void> close();

  const package::Application& application() const noexcept { return application_; }
  const runtime::Runtime& runtime() const noexcept { return *runtime_; }

 private:
  OpenedApplication(package::Application application, DeviceBackend backend, runtime::Runtime runtime) noexcept
      : application_(std::move(application)), backend_(std::move(backend)), runtime_(std::move(runtime)) {}

  package::Application application_;
  DeviceBackend backend_;
  std::optional<runtime::Runtime> runtime_;  // empty after close()
};

}  // namespace zyr::cli
