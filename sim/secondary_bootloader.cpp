// The secondary bootloader: see secondary_bootloader.hpp.
//
// The transport is read in place through the driver's registration, as the
// device's DMA would. The whole batch is checked (every slot, then the
// bytes outside the slot table and the images) before any payload is
// written, so a rejected batch leaves every tile's memory untouched.
#include "sim/secondary_bootloader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "contract/frames.hpp"
#include "contract/registers.hpp"
#include "sim/device_model.hpp"

namespace zyr::sim {
namespace {

using contract::kFramePayload;
using contract::kFrameSize;
using contract::kHostMarkRegister;

// Assembles a little-endian word byte by byte, so neither the host's byte order nor alignment
// matters: bytes 01 02 00 00 give 0x201.
std::uint32_t u32_at(std::span<const std::byte> bytes, std::size_t at) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether every byte of `bytes` is `value`: the first one is, and each
// equals the one after it.
bool all_bytes(std::span<const std::byte> bytes, std::uint8_t value) noexcept {
  if (bytes.empty()) return true;
  return bytes[0] == std::byte{value} && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

// The offset of the first non-zero byte of `bytes`, if any.
std::optional<std::size_t> first_non_zero(std::span<const std::byte> bytes) noexcept {
  // The memcmp-based test settles the common all-zero case before the byte-by-byte search.
  if (all_bytes(bytes, 0)) return std::nullopt;
  const auto it = std::find_if(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; });
  return static_cast<std::size_t>(it - bytes.begin());
}

bool is_sentinel(std::span<const std::byte> transport) noexcept {
  // Only the area before the first image decides here; on_mark() then checks that the rest of the
  // transport holds the sentinel byte too.
  if (transport.size() < contract::kFirstImageOffset) return false;
  return all_bytes(transport.first(contract::kFirstImageOffset), contract::kExecuteSentinelByte);
}

// The fewest frames a tile image can take: the minimum image, framed.
constexpr std::uint32_t kMinimumFrames =
    static_cast<std::uint32_t>((contract::kMinimumImage + kFramePayload - 1) / kFramePayload);

}  // namespace

// Checks run in a fixed order: the register, an overrun of the previous mark, the released state,
// the mark value, the transport, then sentinel or batch. Each failure records one violation and
// returns without acknowledging.
void SecondaryBootloader::on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) {
  if (register_offset != kHostMarkRegister) {
    model.violate(ProtocolRule::UnexpectedMark,
                  fmt::format("mark {} on 0x{:x} while the secondary bootloader runs", mark, register_offset));
    return;
  }
  if (model.hsp().overran(register_offset)) {
    model.violate(ProtocolRule::EarlyMark,
                  fmt::format("host mark {} written before the device cleared the previous one: the host must wait "
                              "for 0x{:x} to read 0 after every mark",
                              mark, register_offset));
    return;
  }
  // Once the sentinel has been taken, the next mark belongs to the application. It is compared
  // with options().initial_mark only when that option is set.
  if (released_) {
    // The application's initial synchronisation: it answers for itself.
    const auto expected = model.options().initial_mark;
    if (expected && mark != *expected) {
      model.violate(ProtocolRule::InitialMark,
                    fmt::format("initial synchronisation mark {}, but the application waits for {} (the final mark, or "
                                "the batch count {} when there is none)",
                                mark, *expected, expected_batches_));
      return;
    }
    // The application is started before the mark is passed to its program, so the program sees
    // this same mark as its first.
    model.start_application();
    model.program().on_mark(model, register_offset, mark);
    return;
  }
  // A batch and the execute sentinel are both announced with mark 1; the transport's contents tell
  // them apart.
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
  // A slot-table area of sentinel bytes means execute. Any other byte anywhere in the transport is
  // reported at the first offset where it differs.
  if (is_sentinel(transport)) {
    if (!all_bytes(transport, contract::kExecuteSentinelByte)) {
      const auto it = std::find_if(transport.begin(), transport.end(),
                                   [](std::byte b) { return b != std::byte{contract::kExecuteSentinelByte}; });
      model.violate(ProtocolRule::ExecuteSentinel,
                    fmt::format("execute sentinel with byte 0x{:x} at transport offset 0x{:x}: the sentinel fills the "
                                "whole transport with 0x{:x}",
                                static_cast<unsigned>(*it), it - transport.begin(), contract::kExecuteSentinelByte));
      return;
    }
    // The sentinel is taken only after exactly the expected number of batches, so a short load is
    // refused here.
    if (batches_ != expected_batches_) {
      model.violate(ProtocolRule::UnexpectedMark,
                    fmt::format("execute sentinel after {} of {} batches", batches_, expected_batches_));
      return;
    }
    // released_ is set before the acknowledgement, so the host's next mark takes the application
    // branch above.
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
  // take_batch() records its own violation. batches_ grows, and the mark is acknowledged, only
  // when the whole batch was taken.
  if (!take_batch(model, transport)) return;
  ++batches_;
  model.hsp().acknowledge(kHostMarkRegister, model.options().ack_latency);
}

// Every slot is validated into `record`, then the residue is checked. Only after that are payloads
// written and the record appended, so a failed check leaves tile memory and model.batches()
// unchanged.
bool SecondaryBootloader::take_batch(DeviceModel& model, std::span<const std::byte> transport) {
  auto& memory = model.tile_memory();
  BatchRecord record;
  // Images must be packed back to back from kFirstImageOffset in slot order. An image of 3 frames
  // at kFirstImageOffset makes the next slot's image start 3 * kFrameSize later.
  std::size_t expected_offset = contract::kFirstImageOffset;
  for (std::uint32_t slot = 0; slot < contract::kTilesPerBatch; ++slot) {
    // Each slot entry holds the image offset at byte 0 and the frame count at byte 4. All
    // kTilesPerBatch slots must name an image, since zero frames is refused.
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
    // kMinimumFrames rounds up: if the minimum image were one byte longer than two payloads, three
    // frames would be needed.
    if (frames < kMinimumFrames) {
      return fail(ProtocolRule::MinimumImage,
                  fmt::format("{} frames, but an image is zero-extended to {} bytes, {} frames at least", frames,
                              contract::kMinimumImage, kMinimumFrames));
    }

    const auto image = transport.subspan(offset, frames * kFrameSize);
    // The tile comes from the first frame's header, and every frame of the image must then name
    // the same tile.
    const std::uint32_t tile = u32_at(image, 4);
    if (tile >= memory.tile_count()) {
      return fail(ProtocolRule::UnknownTile, fmt::format("tile {} on a device of {} tiles", tile, memory.tile_count()));
    }
    // A frame header holds the index at byte 0 (its position in the image, counted from 0), the
    // tile at 4, the flags at 8 and a zero reserved word at 12. The tail from kFrameTailOffset is
    // all kFrameTailByte.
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
      // Only the last frame carries kLastFrameFlag, and exactly that value. A last frame without
      // it is MissingLastFrame, while flags on any earlier frame are FrameHeader.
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

    // After the last slot, this is the end of the last image, which is where the trailing residue
    // range starts.
    expected_offset = offset + frames * kFrameSize;
    record.push_back({offset, frames, tile});
  }
  // Everything but the slot table and the images is zero, as a transport
  // cleared before each batch leaves it.
  const std::size_t table_end = contract::kTilesPerBatch * contract::kSlotEntrySize;
  // Two ranges must be zero: the gap between the slot table and the first image, and everything
  // after the last image. The report gives the first non-zero byte and its offset within the
  // transport.
  for (const auto& [from, to] :
       {std::pair{table_end, contract::kFirstImageOffset}, std::pair{expected_offset, transport.size()}}) {
    if (const auto at = first_non_zero(transport.subspan(from, to - from))) {
      model.violate(ProtocolRule::TransportResidue,
                    fmt::format("batch {}: byte 0x{:x} at transport offset 0x{:x}, outside the slot table and the "
                                "images: the transport must be cleared before each batch",
                                batches_, static_cast<unsigned>(transport[from + *at]), from + *at));
      return false;
    }
  }
  // Each tile is reserved up to the end of its payload. The payload of frame i, taken from
  // kFramePayloadOffset inside the frame, is written at kSecondaryLoaderAddress + i *
  // kFramePayload, so the payloads lie contiguous with headers and tails dropped.
  for (const BatchSlot& slot : record) {
    memory.reserve(slot.tile,
                   contract::kSecondaryLoaderAddress + slot.frames * static_cast<std::uint32_t>(kFramePayload));
    for (std::uint32_t i = 0; i < slot.frames; ++i) {
      const auto payload =
          transport.subspan(slot.offset + i * kFrameSize + contract::kFramePayloadOffset, kFramePayload);
      memory.write(slot.tile, contract::kSecondaryLoaderAddress + i * static_cast<std::uint32_t>(kFramePayload),
                   {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    }
  }
  model.batches().push_back(std::move(record));
  return true;
}

}  // namespace zyr::sim
