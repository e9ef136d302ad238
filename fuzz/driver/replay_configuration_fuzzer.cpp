// Fuzzes Device::replay_configuration on the simulated device.
//
// Each input is a configuration image. Besides the sanitizers, the target
// checks the replay against an independent reading of the image: the
// outcome (success or the exact message), the register writes that reached
// the device, in order, and — after a success — the closing clear of both
// HSP registers. The device is opened once; its event log is cleared for
// every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver/device/device.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

namespace {

using zyr::sim::EventKind;

struct Expected {
  std::string outcome = "ok";
  std::vector<std::string> accesses;
};

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Expected expect(std::span<const std::uint8_t> image) {
  Expected e;
  if (image.size() < 12 || std::memcmp(image.data(), "ZYRCFG1", 8) != 0) {
    e.outcome = "invalid device data: bad configuration image";
    return e;
  }
  const std::uint64_t count = le32(image.data() + 8);
  if (image.size() != 12 + 8 * count) {
    e.outcome = "invalid device data: bad configuration image size";
    return e;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t offset = le32(image.data() + 12 + 8 * i);
    const std::uint32_t value = le32(image.data() + 16 + 8 * i);
    if (offset == 0x302C || offset == 0x3030) continue;
    if (offset % 4 != 0 || offset > 0x7FFFC) {
      e.outcome = fmt::format("invalid device data: configuration offset 0x{:x}", offset);
      return e;
    }
    e.accesses.push_back(fmt::format("write 0x{:x} 0x{:x}", offset, value));
  }
  for (const char* clear : {"write 0x302c 0x0", "read 0x302c 0x0", "write 0x3030 0x0", "read 0x3030 0x0"}) {
    e.accesses.emplace_back(clear);
  }
  return e;
}

[[noreturn]] void mismatch(const std::string& what) {
  std::fprintf(stderr, "replay mismatch: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zyr::sim::SimDevice* sim = [] {
    zyr::log::configure("off", zyr::log::Format::Plain);
    return new zyr::sim::SimDevice();
  }();
  static zyr::driver::Device* device = [] {
    auto opened = zyr::driver::Device::open(*sim, "sim");
    if (!opened) mismatch(opened.error().message());
    return new zyr::driver::Device(std::move(*opened));
  }();

  const std::span<const std::uint8_t> image(data, size);
  sim->events().clear();
  const auto result = device->replay_configuration(image);
  const Expected expected = expect(image);

  const std::string outcome = result ? "ok" : result.error().message();
  if (outcome != expected.outcome) mismatch("outcome \"" + outcome + "\", expected \"" + expected.outcome + "\"");
  if (sim->events().register_accesses() != expected.accesses) mismatch("register accesses differ");
  if (sim->events().count(EventKind::Violation) != 0) mismatch("the host broke the node's rules");
  if (sim->events().count(EventKind::Ioctl) != 0 || sim->events().count(EventKind::Sleep) != 0) {
    mismatch("replay issued a request or waited");
  }
  return 0;
}
