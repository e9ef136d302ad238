// frame_tile: see framing.hpp.
//
// Each frame-sized slot is written whole, header, payload, zero padding of a
// short last frame and the 0xFF tail, so the output needs no zero-fill
// beforehand and the image is read exactly once.
#include "driver/loading/framing.hpp"

#include <cstring>

namespace zyr::driver {
namespace {

using contract::kFramePayload;
using contract::kFramePayloadOffset;
using contract::kFrameSize;
using contract::kFrameTailOffset;

void put_u32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

DriverResult<void> frame_tile_into(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                                   std::span<std::uint8_t> out) {
  if (image.empty()) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  const std::size_t frames = frame_count(image.size());
  if (out.size() / kFrameSize != frames || out.size() % kFrameSize != 0) {
    return std::unexpected(DriverError::invalid("framed tile does not fit its destination"));
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::uint8_t* slot = out.data() + frame * kFrameSize;
    const std::size_t source = frame * kFramePayload;
    const std::size_t size = std::min(kFramePayload, image.size() - source);
    // Frame indices stay below 2^32: an image that needs more frames than
    // that cannot exist in a 32-bit tile address space, and the loader
    // refuses anything beyond contract::kMaxFrames long before.
    put_u32(slot, static_cast<std::uint32_t>(frame));
    put_u32(slot + 4, physical_tile);
    put_u32(slot + 8, frame + 1 == frames ? contract::kLastFrameFlag : 0);
    put_u32(slot + 12, 0);
    std::memcpy(slot + kFramePayloadOffset, image.data() + source, size);
    std::memset(slot + kFramePayloadOffset + size, 0, kFramePayload - size);
    std::memset(slot + kFrameTailOffset, contract::kFrameTailByte, contract::kFrameTailSize);
  }
  return {};
}

DriverResult<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  if (image.empty()) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  std::vector<std::uint8_t> output(frame_count(image.size()) * kFrameSize);
  if (auto r = frame_tile_into(physical_tile, image, output); !r) return std::unexpected(r.error());
  return output;
}

}  // namespace zyr::driver
