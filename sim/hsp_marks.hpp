// The two HSP synchronisation control registers of the simulated device:
// the host mark and the device mark (contract/registers.hpp).
//
// A host write of a non-zero mark is counted per register and handed to the
// current tile program, which acknowledges it by calling acknowledge(): the
// register returns to 0 after the given delay, unless the host has written
// it again meanwhile or a no-ack fault covers that write. A host write of 0
// clears the register at once, unless an hsp-stuck fault makes it keep a
// value. The device side may also set a register itself (device_write), as
// an application does to show it is busy.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "sim/sim_options.hpp"

namespace zyr::sim {

class DeviceModel;

class HspMarks {
 public:
  HspMarks(DeviceModel& model, const SimOptions& options);

  // Registers the write hooks; called once by the model.
  void install();

  // The device takes the current mark of `register_offset`: 0 after `delay`.
  void acknowledge(std::uint32_t register_offset, std::chrono::nanoseconds delay);
  // The device sets the register itself (no hooks, no counting).
  void device_write(std::uint32_t register_offset, std::uint32_t value);

  // Non-zero host writes so far to `register_offset`.
  std::uint32_t marks_written(std::uint32_t register_offset) const noexcept;

 private:
  void on_host_write(std::uint32_t register_offset, std::uint32_t value);
  bool unacknowledged(std::uint32_t register_offset, std::uint32_t write_number) const noexcept;

  DeviceModel& model_;
  const SimOptions& options_;
  std::map<std::uint32_t, std::uint32_t> writes_;  // register → non-zero host writes
};

}  // namespace zyr::sim
