// HSP mark registers: see hsp_marks.hpp.
#include "sim/hsp_marks.hpp"

#include "contract/registers.hpp"
#include "sim/device_model.hpp"

namespace zyr::sim {

// options_ is held by reference; the model passes its own options_ member, which lives as long as
// this component.
HspMarks::HspMarks(DeviceModel& model, const SimOptions& options) : model_(model), options_(options) {}

void HspMarks::install() {
  for (const std::uint32_t offset : {contract::kHostMarkRegister, contract::kDeviceMarkRegister}) {
    // Starting the count at 0 puts both registers in writes_ before any host write.
    writes_[offset] = 0;
    model_.registers().add_write_hook(offset, [this, offset](std::uint32_t value) { on_host_write(offset, value); });
    model_.registers().set_read_hook(offset,
                                     [this, offset](std::uint32_t stored) { return on_host_read(offset, stored); });
  }
}

// The hook always returns the stored value unchanged; its only effect is to arm a raise-mark fault
// after the host has read back an acknowledgement.
std::uint32_t HspMarks::on_host_read(std::uint32_t register_offset, std::uint32_t stored) {
  if (raised_[register_offset]) return stored;
  // Acts only on a 0 read of a register that has taken a mark and owes no acknowledgement.
  if (stored != 0 || !outstanding_.contains(register_offset) || outstanding_[register_offset]) return stored;
  // The host reads back the acknowledgement of its write number N, once.
  const std::uint32_t write_number = writes_[register_offset];
  // acks_seen_ makes repeated polls that read 0 for the same write count once.
  if (acks_seen_[register_offset] == write_number) return stored;
  acks_seen_[register_offset] = write_number;
  for (const auto& raise : options_.raised) {
    // occurrence counts non-zero host writes: occurrence 2 raises the register after the host
    // reads 0 following its second mark. This read still returns 0.
    if (raise.register_offset == register_offset && raise.occurrence == write_number) {
      // Raised after this read: the host saw the acknowledgement once.
      raised_[register_offset] = true;
      model_.registers().poke(register_offset, raise.value);
    }
  }
  return stored;
}

bool HspMarks::overran(std::uint32_t register_offset) const noexcept {
  const auto it = overran_.find(register_offset);
  // False for a register that has never taken a mark.
  return it != overran_.end() && it->second;
}

void HspMarks::on_host_write(std::uint32_t register_offset, std::uint32_t value) {
  if (value == 0) {
    outstanding_[register_offset] = false;
    // A stuck fault pokes its value, so the register does not read 0 after the host clears it.
    for (const auto& stuck : options_.stuck) {
      if (stuck.register_offset == register_offset) model_.registers().poke(register_offset, stuck.value);
    }
    return;
  }
  // The first non-zero write is number 1. overran_ keeps whether the previous mark was still
  // outstanding when this one came.
  ++writes_[register_offset];
  overran_[register_offset] = outstanding_[register_offset];
  outstanding_[register_offset] = true;
  // A device that met a breach of the loading contract has stopped: it
  // takes no further mark.
  model_.memory_ordering().before_mark(register_offset, value);
  // The halt check comes after before_mark, so a device halted by then does not hand this mark to
  // the program.
  if (model_.halted()) return;
  model_.program().on_mark(model_, register_offset, value);
}

void HspMarks::acknowledge(std::uint32_t register_offset, std::chrono::nanoseconds delay) {
  acknowledge_after(register_offset, delay, {});
}

void HspMarks::acknowledge_after(std::uint32_t register_offset, std::chrono::nanoseconds delay,
                                 std::function<void()> work) {
  // The write number is taken now, so the scheduled action can tell whether a newer mark arrived
  // in the meantime.
  const std::uint32_t write_number = writes_[register_offset];
  if (unacknowledged(register_offset, write_number)) return;
  model_.clock().schedule_after(delay, [this, register_offset, write_number, work = std::move(work)] {
    // A newer host mark is not taken by an older acknowledgement, and a
    // device halted in the meantime gives none.
    if (writes_[register_offset] != write_number || model_.halted()) return;
    if (work) work();
    if (model_.halted()) return;
    outstanding_[register_offset] = false;
    // A register raised by a raise-mark fault keeps its raised value.
    if (!raised_[register_offset]) model_.registers().poke(register_offset, 0);
  });
}

void HspMarks::device_write(std::uint32_t register_offset, std::uint32_t value) {
  model_.registers().poke(register_offset, value);
}

std::uint32_t HspMarks::marks_written(std::uint32_t register_offset) const noexcept {
  // find rather than operator[], so a register never installed gives 0 without adding an entry.
  const auto it = writes_.find(register_offset);
  return it == writes_.end() ? 0 : it->second;
}

bool HspMarks::unacknowledged(std::uint32_t register_offset, std::uint32_t write_number) const noexcept {
  for (const auto& fault : options_.unacknowledged) {
    // Occurrence 0 covers every write to that register.
    if (fault.register_offset == register_offset && (fault.occurrence == 0 || fault.occurrence == write_number)) {
      return true;
    }
  }
  return false;
}

}  // namespace zyr::sim
