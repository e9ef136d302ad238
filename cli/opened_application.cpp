// OpenedApplication: see opened_application.hpp. Each step's failure ends
// the opening with that step's error; what was made before it is released
// in reverse order as the locals go out of scope.
#include "opened_application.hpp"

#include "package_file.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

// The configuration image lives only for the runtime's replay of it.
Result<runtime::Runtime> open_runtime(DeviceBackend& backend, const std::string& configuration) {
  auto bytes = read_file(configuration);
  if (!bytes) return std::unexpected(bytes.error());
  auto runtime = runtime::Runtime::open(backend.backend(), backend.path(), *bytes);
  if (!runtime) return std::unexpected(runtime.error().to_error());
  return std::move(*runtime);
}

}  // namespace

Result<OpenedApplication> OpenedApplication::open(const std::string& package, std::string_view device,
                                                  const std::string& configuration) {
  auto application = read_package(package);
  if (!application) return std::unexpected(application.error());
  auto backend = DeviceBackend::choose(device);
  if (!backend) return std::unexpected(backend.error());
  auto runtime = open_runtime(*backend, configuration);
  if (!runtime) return std::unexpected(runtime.error());
  return OpenedApplication(std::move(*application), std::move(*backend), std::move(*runtime));
}

Result<void> OpenedApplication::load(const std::string& bootloader, std::uint32_t final_mark) const {
  auto bytes = read_file(bootloader);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = runtime_->load(application_, *bytes, final_mark); !r) return std::unexpected(r.error().to_error());
  return {};
}

Result<void> OpenedApplication::close() {
  runtime_.reset();
  return backend_.check_released();
}

}  // namespace zyr::cli
