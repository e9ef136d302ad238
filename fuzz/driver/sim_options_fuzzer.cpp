// Fuzzes the simulated device's text (it comes from the command line) and
// then drives the device it describes (without dump=, which writes files): open, initialise, clear the marks,
// a short mark wait and an autoloader wait. Whatever faults the text
// injects, every step must end in a value — never a crash or a hang — and
// the node must be released exactly once with no rule of the node broken.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "driver/device/device.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (zyr::log::configure("off", zyr::log::Format::Plain), true);
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto options = zyr::sim::parse_sim_options(text);
  if (!options) {
    if (options.error().empty()) std::abort();
    return 0;
  }
  // dump= writes files wherever the text says; a fuzzer must not.
  options->dump_directory.reset();
  auto sim = std::make_unique<zyr::sim::SimDevice>(std::move(*options));
  {
    auto device = zyr::driver::Device::open(*sim, text);
    if (device) {
      (void)device->initialize();
      (void)device->clear_host_sync_marks();
      (void)device->set_mark(1);
      (void)device->wait_mark(0x302C, 0, std::chrono::milliseconds(2));
      (void)device->write_config(0x2068, 0x100);
      (void)device->wait_autoloader(std::chrono::milliseconds(2));
    }
  }
  const auto& events = sim->events();
  if (events.count(zyr::sim::EventKind::Violation) != 0 || sim->is_open() || sim->is_mapped() ||
      events.count(zyr::sim::EventKind::Close) > 1 || events.count(zyr::sim::EventKind::Unmap) > 1) {
    std::fprintf(stderr, "node not released cleanly\n");
    std::abort();
  }
  return 0;
}
