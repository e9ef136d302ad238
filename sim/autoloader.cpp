// The hardware autoloader: see autoloader.hpp.
#include "sim/autoloader.hpp"

#include <fmt/format.h>

#include "contract/loading.hpp"
#include "contract/registers.hpp"
#include "sim/device_model.hpp"
#include "sim/secondary_bootloader.hpp"

namespace zyr::sim {

// Models the autoloader through hooks on the device's register file that install() adds. A reset
// write clears the upload, data-port writes collect words, and a control write with the busy bit
// runs a command. A command goes through run_command to keep_image or copy_to_tiles, then to
// finish_later, which marks the autoloader running and schedules the command's completion on the
// model clock. A successful copy's completion writes the kept image to each tile and starts the
// secondary bootloader. Protocol breaches are reported through model_.violate, except while the
// model is halted.
Autoloader::Autoloader(DeviceModel& model, const SimOptions& options) : model_(model), options_(options) {}

void Autoloader::install() {
  auto& registers = model_.registers();
  // A status read empties the posted-write queue, and the busy bit it returns comes from busy()
  // rather than from the stored value.
  registers.set_read_hook(contract::kAutoloaderStatus, [this](std::uint32_t stored) {
    // The read pushes every posted data-port write out.
    posted_words_ = 0;
    return busy() ? stored | contract::kAutoloaderBusy : stored & ~contract::kAutoloaderBusy;
  });
  registers.add_write_hook(contract::kAutoloaderStatus, [this](std::uint32_t value) { on_control_write(value); });
  registers.add_write_hook(contract::kAutoloaderData, [this](std::uint32_t value) { on_data_write(value); });
  // Only the busy rule applies to the argument; its value stays in the register until a command
  // reads it.
  registers.add_write_hook(contract::kAutoloaderArgument, [this](std::uint32_t value) {
    (void)refuse_while_busy(contract::kAutoloaderArgument, value);
  });
}

// When no busy time is configured, this is true from the start, even before any command.
bool Autoloader::busy() const noexcept { return running_ || !options_.autoloader_busy; }

// Returns true while a command runs, and the caller then drops the write; the violation is
// reported only while the model is not halted.
bool Autoloader::refuse_while_busy(std::uint32_t register_offset, std::uint32_t value) {
  if (!running_) return false;
  if (!model_.halted()) {
    model_.violate(ProtocolRule::AutoloaderBusy,
                   fmt::format("autoloader register 0x{:x} written with 0x{:x} while command {} still runs: the host "
                               "must wait for bit 8 of 0x{:x} to clear",
                               register_offset, value, commands_, contract::kAutoloaderStatus));
  }
  return true;
}

void Autoloader::on_data_write(std::uint32_t value) {
  if (refuse_while_busy(contract::kAutoloaderData, value)) return;
  if (!upload_open_ && !model_.halted()) {
    model_.violate(
        ProtocolRule::AutoloaderReset,
        fmt::format("data-port word {} written without a reset write (0x{:x} without bit 8) before the upload",
                    data_words_.size(), contract::kAutoloaderStatus));
  }
  // Up to 32 words may be posted between status reads, and the 33rd is an overrun. The word is
  // still stored either way.
  if (++posted_words_ > kPostedWriteQueue && !model_.halted()) {
    model_.violate(ProtocolRule::AutoloaderQueue,
                   fmt::format("data-port word {} overruns the queue of {} posted writes: 0x{:x} must be read after "
                               "every {} words",
                               data_words_.size(), kPostedWriteQueue, contract::kAutoloaderStatus, kPostedWriteQueue));
  }
  data_words_.push_back(value);
}

void Autoloader::on_control_write(std::uint32_t value) {
  if (refuse_while_busy(contract::kAutoloaderStatus, value)) return;
  if ((value & contract::kAutoloaderBusy) == 0) {
    // A reset: a new upload begins.
    if (options_.checked_bring_up && !model_.halted()) {
      if (const auto missing = model_.bring_up().missing(); !missing.empty()) {
        model_.violate(ProtocolRule::BringUp, missing);
      }
    }
    data_words_.clear();
    posted_words_ = 0;
    upload_open_ = true;
    return;
  }
  ++commands_;
  // commands_ counts every command, including refused ones. A keep command closes the upload, so
  // another keep needs a new reset write first.
  if ((value & contract::kAutoloaderKeepImage) != 0 && !model_.halted()) {
    if (!upload_open_) {
      model_.violate(ProtocolRule::AutoloaderReset,
                     fmt::format("keep command 0x{:x} without a reset write before the upload", value));
    } else if (posted_words_ != 0) {
      model_.violate(ProtocolRule::AutoloaderQueue,
                     fmt::format("keep command 0x{:x} with {} data-port writes still posted: 0x{:x} must be read "
                                 "after every {} words",
                                 value, posted_words_, contract::kAutoloaderStatus, kPostedWriteQueue));
    }
    upload_open_ = false;
  }
  // The argument is whatever was last written to the argument register.
  run_command(value, model_.registers().peek(contract::kAutoloaderArgument));
}

void Autoloader::run_command(std::uint32_t control, std::uint32_t argument) {
  // A command the autoloader refuses still keeps it busy for its time; it
  // just does no work.
  if (model_.halted()) return finish_later({});
  if (control & contract::kAutoloaderKeepImage) {
    keep_image(control, argument);
    return finish_later({});
  }
  if (!copy_to_tiles(control, argument)) return finish_later({});
  // The tile count is captured here and the image is written only at completion, so tiles see
  // nothing until the busy time ends.
  const std::uint32_t tiles = copied_tiles_;
  finish_later([this, tiles] {
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
      model_.tile_memory().write(tile, contract::kBootloaderAddress, image_);
    }
    model_.set_program(std::make_unique<SecondaryBootloader>(tiles));
  });
}

bool Autoloader::keep_image(std::uint32_t control, std::uint32_t argument) {
  const std::size_t length = data_words_.size() * 4;
  if (length == 0 || length % contract::kBootloaderUnit != 0 || length > contract::kBootloaderLimit) {
    model_.violate(ProtocolRule::AutoloaderCommand,
                   fmt::format("image of {} bytes is not 1 to 4 KiB in whole KiB", length));
    return false;
  }
  const auto kib = static_cast<std::uint32_t>(length / contract::kBootloaderUnit);
  // The low six bits of word count − 1. For 2048 bytes, 512 words give 511 & 0x3F = 0x3F.
  const std::uint32_t zone = static_cast<std::uint32_t>(length / 4 - 1) & 0x3F;
  if (argument != (contract::kLoadPointer | kib << 10) ||
      control != (zone | contract::kAutoloaderKeepImage | contract::kAutoloaderBusy)) {
    model_.violate(
        ProtocolRule::AutoloaderCommand,
        fmt::format("keep command 0x{:x} with argument 0x{:x} for an image of {} bytes", control, argument, length));
    return false;
  }
  image_.resize(length);
  for (std::size_t n = 0; n < data_words_.size(); ++n) {
    // Each word is unpacked low byte first: 0x04030201 becomes 01 02 03 04.
    for (std::size_t b = 0; b < 4; ++b) image_[4 * n + b] = static_cast<std::uint8_t>(data_words_[n] >> (8 * b));
  }
  return true;
}

bool Autoloader::copy_to_tiles(std::uint32_t control, std::uint32_t argument) {
  if (image_.empty()) {
    model_.violate(ProtocolRule::AutoloaderCommand, "copy command before an image was kept");
    return false;
  }
  const auto kib = static_cast<std::uint32_t>(image_.size() / contract::kBootloaderUnit);
  const std::uint32_t zone = static_cast<std::uint32_t>(image_.size() / 4 - 1) & 0x3F;
  // Bits 9–19 hold the tile count − 1, so up to 2048 tiles can be named; a field of 3 means tiles
  // 0 to 3.
  const std::uint32_t tiles = ((control >> 9) & 0x7FF) + 1;
  // Only the zone bits, the tile bits and the busy bit may be set, and the zone must match the
  // kept image.
  const bool well_formed =
      (control & ~(0x3Fu | 0x7FFu << 9 | contract::kAutoloaderBusy)) == 0 && (control & 0x3F) == zone;
  if (argument != (kib | contract::kTileCopyArgument) || !well_formed) {
    model_.violate(ProtocolRule::AutoloaderCommand,
                   fmt::format("copy command 0x{:x} with argument 0x{:x} for an image of {} bytes", control, argument,
                               image_.size()));
    return false;
  }
  if (tiles > model_.tile_memory().tile_count()) {
    model_.violate(ProtocolRule::AutoloaderCommand,
                   fmt::format("copy to {} tiles on a device of {}", tiles, model_.tile_memory().tile_count()));
    return false;
  }
  copied_tiles_ = tiles;
  return true;
}

void Autoloader::finish_later(std::function<void()> done) {
  running_ = true;
  // Only the latest command's number is honoured, so a completion scheduled for an earlier command
  // does nothing.
  const std::uint64_t number = ++command_number_;
  // Stays busy for ever.
  if (!options_.autoloader_busy || options_.autoloader_hang == commands_) return;
  model_.clock().schedule_after(*options_.autoloader_busy, [this, number, done = std::move(done)] {
    if (number != command_number_) return;
    running_ = false;
    if (done) done();
  });
}

}  // namespace zyr::sim
