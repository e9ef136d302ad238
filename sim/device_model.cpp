// Assembly of the simulated device: see device_model.hpp.
#include "sim/device_model.hpp"

#include <utility>

#include "contract/tile_memory.hpp"
#include "sim/application.hpp"

namespace zyr::sim {

// Members are built in declaration order, so options_ is filled before control_unit_, hsp_ and
// autoloader_ read it, and control_unit_ exists before driver_ takes a reference to it; program_
// starts as an Acknowledger.
DeviceModel::DeviceModel(SimOptions options)
    : options_(std::move(options)),
      control_unit_(options_.mailbox_word0),
      driver_(control_unit_),
      hsp_(*this, options_),
      autoloader_(*this, options_),
      exchange_buffers_(*this),
      tile_memory_(options_.tiles),
      program_(std::make_unique<Acknowledger>()) {
  // Hooks are added only after every member is built, because they reach the other components
  // through the model.
  hsp_.install();
  autoloader_.install();
  exchange_buffers_.install();
}

std::unique_ptr<TileProgram> default_application(DeviceModel& model) {
  // The call table is read from tile memory when the factory is called, so it sees whatever the
  // loading left there, not the power-on contents.
  return ApplicationProgram::from_table_bytes(
      model.tile_memory().read(contract::kCallTableTile, contract::kCallTableAddress, contract::kCallTableCapacity));
}

void DeviceModel::start_application() {
  configuration_window_.close();
  memory_ordering_.set_aside_registered();
  // Set before the factory runs, so the first take_initial_sync() after this returns true and
  // later ones return false.
  initial_sync_ = true;
  set_program(application_factory_(*this));
}

void DeviceModel::violate(ProtocolRule rule, std::string detail) { violations_.push_back({rule, std::move(detail)}); }

void DeviceModel::set_program(std::unique_ptr<TileProgram> program) {
  // The first call retires the Acknowledger; retired_ grows by one entry per call and is never
  // emptied.
  retired_.push_back(std::move(program_));
  program_ = std::move(program);
}

void Acknowledger::on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t /*mark*/) {
  // The mark value is ignored: every mark is acknowledged after the same ack_latency.
  model.hsp().acknowledge(register_offset, model.options().ack_latency);
}

}  // namespace zyr::sim
