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
//
// The registers remember whether the device still owes an acknowledgement:
// overran() tells the program taking a mark that the host wrote it before
// the previous one was cleared, which a host that waits never does. A
// raise-mark fault sets a register by itself once the host has read back
// the Nth acknowledgement, so the host's next wait on it times out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
  // As acknowledge(), with `work` done just before the register clears
  // (skipped, like the acknowledgement, when the host wrote a newer mark or
  // the device halted meanwhile); `work` may halt the device, and then the
  // register stays set.
  void acknowledge_after(std::uint32_t register_offset, std::chrono::nanoseconds delay, std::function<void()> work);
  // Whether the mark being taken was written while the device had not yet
  // cleared the previous one on that register.
  bool overran(std::uint32_t register_offset) const noexcept;
  // The device sets the register itself (no hooks, no counting).
  void device_write(std::uint32_t register_offset, std::uint32_t value);

  // Non-zero host writes so far to `register_offset`.
  std::uint32_t marks_written(std::uint32_t register_offset) const noexcept;

 private:
  void on_host_write(std::uint32_t register_offset, std::uint32_t value);
  bool unacknowledged(std::uint32_t register_offset, std::uint32_t write_number) const noexcept;
  std::uint32_t on_host_read(std::uint32_t register_offset, std::uint32_t stored);

  DeviceModel& model_;
  const SimOptions& options_;
  std::map<std::uint32_t, std::uint32_t> writes_;     // register → non-zero host writes
  std::map<std::uint32_t, bool> outstanding_;         // register → a mark not yet cleared
  std::map<std::uint32_t, bool> overran_;             // register → the last mark came while one was outstanding
  std::map<std::uint32_t, std::uint32_t> acks_seen_;  // register → write number whose acknowledgement was read back
  std::map<std::uint32_t, bool> raised_;              // register → raised by a raise-mark fault
};

}  // namespace zyr::sim
