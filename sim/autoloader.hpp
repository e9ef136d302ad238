// The hardware autoloader of the simulated device, as its three registers
// show it: 0x2068 control and status, 0x206C command argument, 0x2070 data
// port.
//
// A write to 0x2068 with bit 8 (0x100) set is a command: the autoloader is
// busy from then until the command completes, and a read of 0x2068 shows
// bit 8 set while it is busy. A command completes after the configured
// busy time; with autoloader-busy-us=forever it never does and bit 8 reads
// set from the start. Words written to the data port are kept in order.
//
// Today a command only takes time. run_command() is where the autoloader's
// work belongs: copying the words received through the data port into the
// tiles and starting the secondary bootloader there.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/sim_options.hpp"

namespace zyr::sim {

class DeviceModel;

class Autoloader {
 public:
  Autoloader(DeviceModel& model, const SimOptions& options);

  void install();

  bool busy() const noexcept;
  const std::vector<std::uint32_t>& data_words() const noexcept { return data_words_; }
  std::uint32_t commands() const noexcept { return commands_; }

 private:
  void on_control_write(std::uint32_t value);
  void run_command(std::uint32_t control, std::uint32_t argument);

  DeviceModel& model_;
  const SimOptions& options_;
  std::vector<std::uint32_t> data_words_;
  std::uint32_t commands_ = 0;
  bool running_ = false;
  std::uint64_t command_number_ = 0;
};

}  // namespace zyr::sim
