// The secondary bootloader: see secondary_bootloader.hpp.
//
// The transport is read in place through the driver's registration, as the
// device's DMA would. Each slot is checked whole before its payload is
// written, so a rejected slot leaves its tile's memory untouched.
#include "sim/secondary_bootloader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "contract/frames.hpp"
#include "contract/registers.hpp"
#include "sim/device_model.hpp"

namespace zyr::sim {
namespace {

using contract::kFramePayload;
using contract::kFrameSize;
using contract::kHostMarkRegister;

std::uint32_t u32_at(std::span<const std::byte> bytes, std::size_t at) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool is_sentinel(std::span<const std::byte> transport) noexcept {
  if (transport.size() < contract::kFirstImageOffset) return false;
  return std::all_of(transport.begin(), transport.begin() + contract::kFirstImageOffset,
                     [](std::byte b) { return b == std::byte{contract::kExecuteSentinelByte}; });
}

}  // namespace

void SecondaryBootloader::on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) {
  if (register_offset != kHostMarkRegister) {
    model.violate(ProtocolRule::UnexpectedMark,
                  fmt::format("mark {} on 0x{:x} while the secondary bootloader runs", mark, register_offset));
    return;
  }
  if (released_) {
    // The application's initial synchronisation: it answers for itself.
    model.start_application();
    model.program().on_mark(model, register_offset, mark);
    return;
  }
  if (mark != 1) {
    model.violate(ProtocolRule::UnexpectedMark,
                  fmt::format("host mark {} where the secondary bootloader takes 1", mark));
    return;
  }
  const auto transport = model.host_memory(contract::kTransportSlot);
  if (transport.empty()) {
    model.violate(ProtocolRule::TransportMissing, "host mark with no transport registered in slot 0");
    return;
  }
  if (is_sentinel(transport)) {
    if (batches_ != expected_batches_) {
      model.violate(ProtocolRule::UnexpectedMark,
                    fmt::format("execute sentinel after {} of {} batches", batches_, expected_batches_));
      return;
    }
    released_ = true;
    model.hsp().acknowledge(kHostMarkRegister, model.options().ack_latency);
    return;
  }
  if (batches_ == expected_batches_) {
    model.violate(ProtocolRule::UnexpectedMark,
                  fmt::format("batch {} beyond the {} batches the tiles expect", batches_, expected_batches_));
    return;
  }
  if (!model.exchange_buffers().held_for_loading()) {
    model.violate(ProtocolRule::ExchangeBuffers,
                  fmt::format("batch {} while the exchange buffers are not held", batches_));
    return;
  }
  if (model.exchange_buffers().host_interface() != contract::kHostInterfaceValue) {
    model.violate(ProtocolRule::HostInterface,
                  fmt::format("batch {} with 0x{:x} in 0x{:x}", batches_, model.exchange_buffers().host_interface(),
                              contract::kHostInterfaceRegister));
    return;
  }
  if (!take_batch(model, transport)) return;
  ++batches_;
  model.hsp().acknowledge(kHostMarkRegister, model.options().ack_latency);
}

bool SecondaryBootloader::take_batch(DeviceModel& model, std::span<const std::byte> transport) {
  auto& memory = model.tile_memory();
  BatchRecord record;
  std::size_t expected_offset = contract::kFirstImageOffset;
  for (std::uint32_t slot = 0; slot < contract::kTilesPerBatch; ++slot) {
    const std::uint32_t offset = u32_at(transport, contract::kSlotEntrySize * slot);
    const std::uint32_t frames = u32_at(transport, contract::kSlotEntrySize * slot + 4);
    const auto fail = [&](ProtocolRule rule, std::string what) {
      model.violate(rule, fmt::format("batch {} slot {}: {}", batches_, slot, what));
      return false;
    };
    if (offset != expected_offset) {
      return fail(ProtocolRule::SlotTable, fmt::format("image at 0x{:x}, expected 0x{:x}", offset, expected_offset));
    }
    if (frames == 0) return fail(ProtocolRule::SlotTable, "no frames");
    if (frames > contract::kMaxFrames) return fail(ProtocolRule::FrameLimit, fmt::format("{} frames", frames));
    if (frames * kFrameSize > transport.size() - offset) {
      return fail(ProtocolRule::SlotTable, fmt::format("{} frames at 0x{:x} run past the transport", frames, offset));
    }

    const auto image = transport.subspan(offset, frames * kFrameSize);
    const std::uint32_t tile = u32_at(image, 4);
    if (tile >= memory.tile_count()) {
      return fail(ProtocolRule::UnknownTile, fmt::format("tile {} on a device of {} tiles", tile, memory.tile_count()));
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
      const auto frame = image.subspan(i * kFrameSize, kFrameSize);
      const bool last = i + 1 == frames;
      if (u32_at(frame, 0) != i)
        return fail(ProtocolRule::FrameHeader, fmt::format("frame {} has index {}", i, u32_at(frame, 0)));
      if (u32_at(frame, 4) != tile) {
        return fail(ProtocolRule::FrameHeader,
                    fmt::format("frame {} is for tile {}, not {}", i, u32_at(frame, 4), tile));
      }
      const std::uint32_t flags = u32_at(frame, 8);
      if (last && flags != contract::kLastFrameFlag) {
        return fail(ProtocolRule::MissingLastFrame,
                    fmt::format("tile {} frame {} of {} has flags 0x{:x}", tile, i, frames, flags));
      }
      if (!last && flags != 0) {
        return fail(ProtocolRule::FrameHeader,
                    fmt::format("tile {} frame {} of {} has flags 0x{:x}", tile, i, frames, flags));
      }
      if (u32_at(frame, 12) != 0)
        return fail(ProtocolRule::FrameHeader, fmt::format("frame {} reserved word is not 0", i));
      if (!std::all_of(frame.begin() + contract::kFrameTailOffset, frame.end(),
                       [](std::byte b) { return b == std::byte{contract::kFrameTailByte}; })) {
        return fail(ProtocolRule::FrameHeader, fmt::format("frame {} tail is not all 0xFF", i));
      }
    }

    memory.reserve(tile, contract::kSecondaryLoaderAddress + frames * static_cast<std::uint32_t>(kFramePayload));
    for (std::uint32_t i = 0; i < frames; ++i) {
      const auto payload = image.subspan(i * kFrameSize + contract::kFramePayloadOffset, kFramePayload);
      memory.write(tile, contract::kSecondaryLoaderAddress + i * static_cast<std::uint32_t>(kFramePayload),
                   {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    }
    expected_offset = offset + frames * kFrameSize;
    record.push_back({offset, frames, tile});
  }
  model.batches().push_back(std::move(record));
  return true;
}

}  // namespace zyr::sim
