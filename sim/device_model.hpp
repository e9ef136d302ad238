// The simulated ZYR behind the node: one object that owns every component
// and the virtual clock they share.
//
//   KernelDriver  the ioctl requests and the host memory registrations
//   ControlUnit   the mailbox
//   RegisterFile  the 512 KiB configuration registers, with hooks
//   HspMarks      the two mark registers (0x302C, 0x3030)
//   Autoloader    0x2068/0x206C/0x2070
//   TileProgram   what runs on the tiles and answers the marks
//
// Components find each other through the model. A new device behaviour is a
// new component in a file of its own that claims its registers with hooks
// in install() (exchange-buffer control, CCSR), or a new TileProgram that
// the autoloader or a previous program installs (secondary bootloader,
// application). Registered host memory is reached with host_memory(slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/autoloader.hpp"
#include "sim/control_unit.hpp"
#include "sim/hsp_marks.hpp"
#include "sim/kernel_driver.hpp"
#include "sim/register_file.hpp"
#include "sim/sim_options.hpp"
#include "sim/tile_program.hpp"
#include "sim/virtual_clock.hpp"

namespace zyr::sim {

class DeviceModel {
 public:
  explicit DeviceModel(SimOptions options);
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  const SimOptions& options() const noexcept { return options_; }
  VirtualClock& clock() noexcept { return clock_; }
  RegisterFile& registers() noexcept { return registers_; }
  KernelDriver& driver() noexcept { return driver_; }
  ControlUnit& control_unit() noexcept { return control_unit_; }
  HspMarks& hsp() noexcept { return hsp_; }
  Autoloader& autoloader() noexcept { return autoloader_; }

  TileProgram& program() noexcept { return *program_; }
  // Makes `program` the one answering the marks. The previous program is
  // kept alive until the host's next access, so a program may hand over
  // from inside its own on_mark.
  void set_program(std::unique_ptr<TileProgram> program);
  // Called by the node before each host access.
  void retire_programs() noexcept { retired_.clear(); }

  // DMA: the host memory registered with the driver under `slot`.
  std::span<std::byte> host_memory(std::uint32_t slot) const noexcept { return driver_.host_memory(slot); }

 private:
  SimOptions options_;
  VirtualClock clock_;
  RegisterFile registers_;
  ControlUnit control_unit_;
  KernelDriver driver_;
  HspMarks hsp_;
  Autoloader autoloader_;
  std::unique_ptr<TileProgram> program_;
  std::vector<std::unique_ptr<TileProgram>> retired_;
};

}  // namespace zyr::sim
