// The secondary bootloader, as the tiles run it once the autoloader has
// copied it in: it takes the application images batch by batch from the
// transport the host registered as slot 0, and then releases the tiles into
// the application.
//
// Each host mark 1 on 0x302C is one step. A transport whose slot table
// (the first 4 KiB) is all 0xFF is the execute sentinel; anything else is a
// batch of 64 tiles: slot s's entry holds the offset of its framed image
// (0x1000 for slot 0, each next one straight after the previous image) and
// its frame count. Every frame must carry its index, the same tile number,
// the last-frame flag exactly on the last frame, a zero reserved word and
// the 0xFF tail; frame i's 992 payload bytes go to tile address
// 0x4C010 + 992 × i. A batch is taken only while the exchange buffers are
// held for loading and after 0x800 has been written to 0x3044. Once the
// sentinel is acknowledged, the next mark is the application's initial
// synchronisation: the program built by the model's application factory
// takes over and answers it.
//
// Anything else is a protocol violation (see protocol_violations.hpp): it
// is recorded, and the device stops acknowledging.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sim/tile_program.hpp"

namespace zyr::sim {

class SecondaryBootloader final : public TileProgram {
 public:
  static constexpr std::uint32_t kLoadAddress = 0x4C010;
  static constexpr std::uint32_t kMaxFrames = 643;
  static constexpr std::uint32_t kTilesPerBatch = 64;
  static constexpr std::size_t kTableBytes = 0x1000;

  // Started on `tiles` tiles by the autoloader: it expects ⌈tiles / 64⌉ batches.
  explicit SecondaryBootloader(std::uint32_t tiles) : expected_batches_((tiles + kTilesPerBatch - 1) / kTilesPerBatch) {}

  std::string_view name() const noexcept override { return "secondary-bootloader"; }
  void on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) override;

  std::uint32_t batches() const noexcept { return batches_; }
  bool released() const noexcept { return released_; }

 private:
  // Checks one batch and writes its tiles' memories; false after a violation.
  bool take_batch(DeviceModel& model, std::span<const std::byte> transport);

  std::uint32_t expected_batches_;
  std::uint32_t batches_ = 0;
  bool released_ = false;
};

}  // namespace zyr::sim
