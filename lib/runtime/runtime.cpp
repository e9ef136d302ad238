// Runtime::open and Runtime::load: see runtime.hpp.
//
// The Device is a local until open() has succeeded, so a failed
// initialisation or replay releases it (unmap, close) before the error is
// returned. load() creates its Loader for this one load and drops it before
// the configuration writes, which reach the device only after the
// application's initial synchronisation.
#include "runtime/runtime.hpp"

#include "driver/device/signals.hpp"
#include "driver/loading/loader.hpp"

namespace zyr::runtime {

RuntimeResult<Runtime> Runtime::open(driver::Backend& backend, std::string_view device_path,
                                     std::span<const std::uint8_t> configuration) {
  if (auto r = driver::block_device_interrupt_signals(); !r) return std::unexpected(r.error());
  auto device = driver::Device::open(backend, device_path);
  if (!device) return std::unexpected(device.error());
  if (auto r = device->initialize(); !r) return std::unexpected(r.error());
  if (auto r = device->replay_configuration(configuration); !r) return std::unexpected(r.error());
  return Runtime(std::move(*device));
}

RuntimeResult<void> Runtime::load(const package::Application& application, std::span<const std::uint8_t> bootloader,
                                  std::uint32_t final_mark) const {
  {
    auto loader = driver::Loader::create(device_, bootloader);
    if (!loader) return std::unexpected(loader.error());
    if (auto r = loader->load(application, final_mark); !r) return std::unexpected(r.error());
  }
  for (const auto& write : application.device_config_writes) {
    if (auto r = device_.write_config(write.offset, write.value); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zyr::runtime
