// The secondary bootloader, as the tiles run it once the autoloader has
// copied it in: it takes the application images batch by batch from the
// transport the host registered as slot 0, and then releases the tiles into
// the application.
//
// Each host mark 1 is one step. A transport (contract/loading.hpp) whose
// slot table (everything before the first image) is all the execute
// sentinel byte is the execute sentinel; anything else is a batch of
// kTilesPerBatch tiles: slot s's entry holds the offset of its framed image
// (kFirstImageOffset for slot 0, each next one straight after the previous
// image) and its frame count. Every frame (contract/frames.hpp) must carry
// its index, the same tile number, the last-frame flag exactly on the last
// frame, a zero reserved word and the 0xFF tail; frame i's payload goes to
// tile address kSecondaryLoaderAddress + kFramePayload × i. A batch is
// taken only while the exchange buffers are held for loading and after the
// host-interface value has been written to its register. Every tile takes
// at least the frames of the minimum image, and the transport holds nothing
// but the slot table and the images (it is cleared before each batch); the
// execute sentinel fills the whole transport. No mark may come before the
// previous one was cleared. Once the sentinel is acknowledged, the next
// mark is the application's initial synchronisation (checked against the
// initial-mark option when one is given): the program built by the model's
// application factory takes over and answers it.
//
// Anything else is a protocol violation (see protocol_violations.hpp): it
// is recorded, and the device stops acknowledging.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "contract/loading.hpp"
#include "sim/tile_program.hpp"

namespace zyr::sim {

class SecondaryBootloader final : public TileProgram {
 public:
  // Started on `tiles` tiles by the autoloader: it expects ⌈tiles / kTilesPerBatch⌉ batches.
  explicit SecondaryBootloader(std::uint32_t tiles)
      : expected_batches_((tiles + contract::kTilesPerBatch - 1) / contract::kTilesPerBatch) {}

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
