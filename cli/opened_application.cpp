// OpenedApplication: see opened_application.hpp. Each step's failure ends
// the opening with that step's error; what was made before it is released
// in reverse order as the locals go out of scope.
//
// The bootloader and the configuration image are small by their formats,
// and each is read with a bound that says so (any of them may be a stream).
#include "opened_application.hpp"

#include "driver/device/device.hpp"
#include "package_file.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

// The secondary bootloader is an ELF whose image lands in one tile's memory
// (the loader keeps at most a few KiB of it); 16 MiB leaves room for any
// headers, symbols and debug sections an ELF toolchain adds.
constexpr std::uint64_t kBootloaderFileLimit = 16u << 20;

ReadLimit bootloader_limit() { return ReadLimit{kBootloaderFileLimit, "a bootloader ELF file", {}}; }

// The configuration image states its own length in its header (driver::configuration_image_length).
ReadLimit configuration_limit() {
  return ReadLimit{physical_memory_bytes(), "a configuration image", driver::configuration_image_length};
}

// The configuration image lives only for the runtime's replay of it.
Result<runtime::Runtime> open_runtime(DeviceBackend& backend, const std::string& configuration) {
  auto bytes = read_file(configuration, configuration_limit());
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
  auto bytes = read_file(bootloader, bootloader_limit());
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = runtime_->load(application_, *bytes, final_mark); !r) return std::unexpected(r.error().to_error());
  return {};
}

Result<void> OpenedApplication::close() {
  runtime_.reset();
  return backend_.check_released();
}

}  // namespace zyr::cli
