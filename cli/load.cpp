// The load flow: read the package, open and configure the device through
// the runtime (which blocks asynchronous signals first), read the
// bootloader, load the application and report the tile count.
//
// The files are read in the order the flow uses them, so a missing
// bootloader is reported only after the device has been opened, initialised
// and configured. The configuration bytes are dropped as soon as the
// runtime has replayed them. The runtime, and with it the device, is
// released before the application when the flow returns, on every path.
#include <fcntl.h>

#include <fmt/format.h>

#include "device_backend.hpp"
#include "flows.hpp"
#include "package/application.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"

namespace zyr::cli {

Result<void> run_load(const Load& args) {
  const int fd = ::open(args.package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  auto app = package::Application::read(fd);
  if (!app) return std::unexpected(app.error().to_error());

  auto backend = DeviceBackend::choose(args.device);
  if (!backend) return std::unexpected(backend.error());

  std::optional<runtime::Runtime> runtime;
  {
    auto configuration = read_file(args.configuration);
    if (!configuration) return std::unexpected(configuration.error());
    auto opened = runtime::Runtime::open(backend->backend(), backend->path(), *configuration);
    if (!opened) return std::unexpected(opened.error().to_error());
    runtime.emplace(std::move(*opened));
  }

  auto bootloader = read_file(args.bootloader);
  if (!bootloader) return std::unexpected(bootloader.error());
  if (auto r = runtime->load(*app, *bootloader, args.final_mark); !r) return std::unexpected(r.error().to_error());

  fmt::print("tiles={} load=PASS\n", app->tiles.size());
  return {};
}

}  // namespace zyr::cli
