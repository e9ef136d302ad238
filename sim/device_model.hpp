// The simulated ZYR behind the node: one object that owns every component
// and the virtual clock they share.
//
//   KernelDriver  the ioctl requests and the host memory registrations
//   ControlUnit   the mailbox
//   RegisterFile  the 512 KiB configuration registers, with hooks
//   HspMarks      the two HSP mark registers
//   Autoloader    its three registers: bootloader upload, copy into the tiles
//   ExchangeBuffers  CCSR, the sixteen exchange-buffer control registers, the
//                 host-interface register
//   TileMemories  what each tile's memory holds
//   MemoryOrdering  the host's fences held against registered host memory
//   TileProgram   what runs on the tiles and answers the marks: the
//                 Acknowledger, the secondary bootloader after the autoloader,
//                 then the application (made by the application factory)
//
// A breach of the loading contract is recorded as a ProtocolViolation and
// halts the device: no mark is taken or acknowledged after it.
//
// Components find each other through the model. A new device behaviour is a
// new component in a file of its own that claims its registers with hooks
// in install() (exchange-buffer control, CCSR), or a new TileProgram that
// the autoloader or a previous program installs (secondary bootloader,
// application). Registered host memory is reached with host_memory(slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/autoloader.hpp"
#include "sim/bring_up.hpp"
#include "sim/configuration_window.hpp"
#include "sim/control_unit.hpp"
#include "sim/event_log.hpp"
#include "sim/exchange_buffers.hpp"
#include "sim/hsp_marks.hpp"
#include "sim/kernel_driver.hpp"
#include "sim/memory_ordering.hpp"
#include "sim/protocol_violations.hpp"
#include "sim/register_file.hpp"
#include "sim/sim_options.hpp"
#include "sim/tile_memory.hpp"
#include "sim/tile_program.hpp"
#include "sim/virtual_clock.hpp"

namespace zyr::sim {

class DeviceModel;

// One batch the secondary bootloader took: the slot table as it read it.
struct BatchSlot {
  std::uint32_t offset = 0;
  std::uint32_t frames = 0;
  std::uint32_t tile = 0;
};
using BatchRecord = std::vector<BatchSlot>;

// Makes the program that runs on the tiles once the secondary bootloader has
// released them (after the execute sentinel). It is called when the host
// writes the initial-synchronisation mark, with the tile memories loaded,
// and the mark is then handed to the program it returns.
using ApplicationFactory = std::function<std::unique_ptr<TileProgram>(DeviceModel& model)>;

// The factory a new model starts with: the simulated application
// (application.hpp) with the call table found in tile 0, if any.
std::unique_ptr<TileProgram> default_application(DeviceModel& model);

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
  ExchangeBuffers& exchange_buffers() noexcept { return exchange_buffers_; }
  TileMemories& tile_memory() noexcept { return tile_memory_; }
  const TileMemories& tile_memory() const noexcept { return tile_memory_; }
  ConfigurationWindow& configuration_window() noexcept { return configuration_window_; }
  BringUp& bring_up() noexcept { return bring_up_; }
  MemoryOrdering& memory_ordering() noexcept { return memory_ordering_; }

  TileProgram& program() noexcept { return *program_; }
  // Makes `program` the one answering the marks. Earlier programs stay
  // alive as long as the model, so a program may hand over from inside its
  // own on_mark, and actions it scheduled on the clock stay safe to run.
  void set_program(std::unique_ptr<TileProgram> program);

  // The application that the secondary bootloader hands over to.
  void set_application_factory(ApplicationFactory factory) { application_factory_ = std::move(factory); }
  // Replaces the current program with a new application from the factory;
  // the mark being taken is its initial synchronisation.
  void start_application();
  // True once, for the program that takes the initial synchronisation mark
  // right after start_application().
  bool take_initial_sync() noexcept { return std::exchange(initial_sync_, false); }

  // Records a breach of the loading contract and halts the device.
  void violate(ProtocolRule rule, std::string detail);
  const std::vector<ProtocolViolation>& violations() const noexcept { return violations_; }
  // Every batch the secondary bootloader took, in order.
  std::vector<BatchRecord>& batches() noexcept { return batches_; }
  bool halted() const noexcept { return !violations_.empty(); }

  // Everything the host did to the device, and what the device did to host
  // memory; kept here so that device components can record into it too.
  EventLog& events() noexcept { return events_; }
  const EventLog& events() const noexcept { return events_; }

  // DMA: the host memory registered with the driver under `slot`.
  std::span<std::byte> host_memory(std::uint32_t slot) const noexcept { return driver_.host_memory(slot); }

 private:
  SimOptions options_;
  VirtualClock clock_;
  EventLog events_;
  RegisterFile registers_;
  ControlUnit control_unit_;
  KernelDriver driver_;
  HspMarks hsp_;
  Autoloader autoloader_;
  ExchangeBuffers exchange_buffers_;
  TileMemories tile_memory_;
  ConfigurationWindow configuration_window_;
  BringUp bring_up_;
  MemoryOrdering memory_ordering_{*this};
  ApplicationFactory application_factory_ = default_application;
  std::vector<ProtocolViolation> violations_;
  std::vector<BatchRecord> batches_;
  std::unique_ptr<TileProgram> program_;
  std::vector<std::unique_ptr<TileProgram>> retired_;
  bool initial_sync_ = false;
};

}  // namespace zyr::sim
