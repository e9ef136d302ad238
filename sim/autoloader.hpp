// The hardware autoloader of the simulated device, as its three registers
// show it (contract/registers.hpp): control and status, command argument,
// data port.
//
// A write to the control register with the busy bit (bit 8) set is a
// command: the autoloader is busy from then until the command completes,
// and a read of the register shows bit 8 set while it is busy. A command
// completes after the configured busy time; with autoloader-busy-us=forever
// it never does and bit 8 reads set from the start. Words written to the
// data port are kept in order.
//
// A write to the control register without bit 8 resets it: the data port
// starts over. The first command (keep-image bit 20 set; argument
// kLoadPointer + L, L the uploaded length) keeps the L bytes uploaded so
// far as the image; the second (argument L / 1024 | kTileCopyArgument, tile
// count − 1 at bits 9–19) copies the image to kBootloaderAddress of tiles
// 0 … count − 1 and, when the command completes, starts the secondary
// bootloader on the tiles. Both commands check their control word and
// argument against the image length (whole kBootloaderUnits, at most
// kBootloaderLimit) and the device's tile count; a mismatch is a protocol
// violation, and the command then does no work (but still keeps the
// autoloader busy for its time).
//
// The registers are strict about the order the host keeps: a write to any
// of the three while a command runs, data-port words or a keep command
// without the reset write before them, and a data-port queue overrun are
// violations. Data-port writes are posted: up to kPostedWriteQueue of them
// wait in a queue until a read of the control register pushes them out; a
// further word overruns the queue, and a keep command that finds words
// still posted would keep an image the words have not reached.
// autoloader-hang=N makes the Nth command never complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim_options.hpp"

namespace zyr::sim {

class DeviceModel;

class Autoloader {
 public:
  // Data-port writes the autoloader queues before a read of the control
  // register must push them out.
  static constexpr std::uint32_t kPostedWriteQueue = 32;

  Autoloader(DeviceModel& model, const SimOptions& options);

  void install();

  bool busy() const noexcept;
  const std::vector<std::uint32_t>& data_words() const noexcept { return data_words_; }
  std::uint32_t commands() const noexcept { return commands_; }
  // The image the first command kept (empty before it).
  const std::vector<std::uint8_t>& image() const noexcept { return image_; }
  // Tiles the last copy command went to.
  std::uint32_t copied_tiles() const noexcept { return copied_tiles_; }

 private:
  void on_control_write(std::uint32_t value);
  void on_data_write(std::uint32_t value);
  // A write to one of the registers while a command runs is a violation.
  bool refuse_while_busy(std::uint32_t register_offset, std::uint32_t value);
  void run_command(std::uint32_t control, std::uint32_t argument);
  // The work of each command; false after a violation.
  bool keep_image(std::uint32_t control, std::uint32_t argument);
  bool copy_to_tiles(std::uint32_t control, std::uint32_t argument);
  // Runs `done` when the command's busy time is over.
  void finish_later(std::function<void()> done);

  DeviceModel& model_;
  const SimOptions& options_;
  std::vector<std::uint32_t> data_words_;
  std::vector<std::uint8_t> image_;
  std::uint32_t copied_tiles_ = 0;
  std::uint32_t commands_ = 0;
  bool running_ = false;
  bool upload_open_ = false;        // a reset write came since the last keep command
  std::uint32_t posted_words_ = 0;  // data-port writes not yet pushed out by a read
  std::uint64_t command_number_ = 0;
};

}  // namespace zyr::sim
