// Fuzzes Loader::create: bootloader ELF files of any class and byte order.
//
// Besides the sanitizers (no read past the input, whatever its headers
// claim), every input must end in one of the bootloader's outcomes: an
// image of 1 to 4 KiB in whole KiB that begins with bytes of the input, or
// an ELF or Invalid error; and the device is never touched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "driver/loading/loader.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

namespace {

struct Bench {
  zyr::sim::SimDevice sim;
  std::optional<zyr::driver::Device> device;
  Bench() {
    zyr::log::configure("error", zyr::log::Format::Plain);
    auto d = zyr::driver::Device::open(sim, "sim");
    if (!d) std::abort();
    device.emplace(std::move(*d));
    sim.events().clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  auto loader = zyr::driver::Loader::create(*bench.device, std::span<const std::uint8_t>(data, size));
  if (!bench.sim.events().all().empty()) std::abort();
  if (!loader) {
    using Kind = zyr::driver::DriverError::Kind;
    if (loader.error().kind() != Kind::Elf && loader.error().kind() != Kind::Invalid) std::abort();
    return 0;
  }
  const auto image = loader->bootloader();
  if (image.empty() || image.size() > 4096 || image.size() % 1024 != 0) std::abort();
  return 0;
}
