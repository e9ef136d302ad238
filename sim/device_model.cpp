// Assembly of the simulated device: see device_model.hpp.
#include "sim/device_model.hpp"

#include <utility>

namespace zyr::sim {

DeviceModel::DeviceModel(SimOptions options)
    : options_(std::move(options)),
      control_unit_(options_.mailbox_word0),
      driver_(control_unit_),
      hsp_(*this, options_),
      autoloader_(*this, options_),
      program_(std::make_unique<Acknowledger>()) {
  hsp_.install();
  autoloader_.install();
}

void DeviceModel::set_program(std::unique_ptr<TileProgram> program) {
  retired_.push_back(std::move(program_));
  program_ = std::move(program);
}

void Acknowledger::on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t /*mark*/) {
  model.hsp().acknowledge(register_offset, model.options().ack_latency);
}

}  // namespace zyr::sim
