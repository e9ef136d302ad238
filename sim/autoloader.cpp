// The hardware autoloader: see autoloader.hpp.
#include "sim/autoloader.hpp"

#include "driver/registers.hpp"
#include "sim/device_model.hpp"

namespace zyr::sim {

Autoloader::Autoloader(DeviceModel& model, const SimOptions& options) : model_(model), options_(options) {}

void Autoloader::install() {
  auto& registers = model_.registers();
  registers.set_read_hook(driver::kAutoloaderStatus, [this](std::uint32_t stored) {
    return busy() ? stored | driver::kAutoloaderBusy : stored & ~driver::kAutoloaderBusy;
  });
  registers.add_write_hook(driver::kAutoloaderStatus, [this](std::uint32_t value) { on_control_write(value); });
  registers.add_write_hook(driver::kAutoloaderData, [this](std::uint32_t value) { data_words_.push_back(value); });
}

bool Autoloader::busy() const noexcept { return running_ || !options_.autoloader_busy; }

void Autoloader::on_control_write(std::uint32_t value) {
  if ((value & driver::kAutoloaderBusy) == 0) return;
  ++commands_;
  run_command(value, model_.registers().peek(driver::kAutoloaderArgument));
}

void Autoloader::run_command(std::uint32_t /*control*/, std::uint32_t /*argument*/) {
  if (!options_.autoloader_busy) return;  // stays busy for ever
  running_ = true;
  const std::uint64_t number = ++command_number_;
  model_.clock().schedule_after(*options_.autoloader_busy, [this, number] {
    if (number == command_number_) running_ = false;
  });
}

}  // namespace zyr::sim
