// frame_tile, frame_tile_into and frame_pieces_into: see framing.hpp.
//
// Each frame-sized slot is written whole and in order — header, payload,
// zero padding where no image byte lands and the 0xFF tail — so the output
// needs no zero-fill beforehand and is written once, front to back. The
// payload of a frame is gathered from the pieces by a cursor that only moves
// forward: the bytes a piece covers are copied, the gaps between pieces and
// the end of the image past the last one are zero-filled.
#include "driver/loading/framing.hpp"

#include <algorithm>
#include <cstring>

namespace zyr::driver {
namespace {

using contract::kFramePayload;
using contract::kFramePayloadOffset;
using contract::kFrameSize;
using contract::kFrameTailOffset;
using package::ImagePiece;

void put_u32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Writes image bytes [from, from + size) to `out` from the pieces, zero where
// none covers them. Successive calls must ask for increasing ranges.
class PieceCursor {
 public:
  explicit PieceCursor(std::span<const ImagePiece> pieces) noexcept : pieces_(pieces) {}

  void fill(std::uint8_t* out, std::size_t from, std::size_t size) noexcept {
    const std::size_t end = from + size;
    while (from < end) {
      while (next_ < pieces_.size() && end_of(pieces_[next_]) <= from) ++next_;
      std::size_t stop = end;
      if (next_ < pieces_.size() && pieces_[next_].offset <= from) {
        const ImagePiece& piece = pieces_[next_];
        stop = std::min(end, end_of(piece));
        std::memcpy(out, piece.bytes.data() + (from - piece.offset), stop - from);
      } else {
        if (next_ < pieces_.size()) stop = std::min<std::size_t>(end, pieces_[next_].offset);
        std::memset(out, 0, stop - from);
      }
      out += stop - from;
      from = stop;
    }
  }

 private:
  static std::size_t end_of(const ImagePiece& piece) noexcept { return piece.offset + piece.bytes.size(); }

  std::span<const ImagePiece> pieces_;
  std::size_t next_ = 0;
};

// Pieces in address order, disjoint and inside the image.
bool pieces_fit(std::span<const ImagePiece> pieces, std::size_t image_size) noexcept {
  std::size_t end = 0;
  for (const ImagePiece& piece : pieces) {
    if (piece.offset < end || piece.bytes.size() > image_size || piece.offset > image_size - piece.bytes.size()) {
      return false;
    }
    end = piece.offset + piece.bytes.size();
  }
  return true;
}

}  // namespace

DriverResult<void> frame_pieces_into(std::uint32_t physical_tile, std::span<const ImagePiece> pieces,
                                     std::size_t image_size, std::span<std::uint8_t> out) {
  if (image_size == 0) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  if (!pieces_fit(pieces, image_size)) {
    return std::unexpected(DriverError::invalid("image pieces are out of order or outside the image"));
  }
  const std::size_t frames = frame_count(image_size);
  if (out.size() / kFrameSize != frames || out.size() % kFrameSize != 0) {
    return std::unexpected(DriverError::invalid("framed tile does not fit its destination"));
  }
  PieceCursor cursor(pieces);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::uint8_t* slot = out.data() + frame * kFrameSize;
    // Frame indices stay below 2^32: an image that needs more frames than
    // that cannot exist in a 32-bit tile address space, and the loader
    // refuses anything beyond contract::kMaxFrames long before.
    put_u32(slot, static_cast<std::uint32_t>(frame));
    put_u32(slot + 4, physical_tile);
    put_u32(slot + 8, frame + 1 == frames ? contract::kLastFrameFlag : 0);
    put_u32(slot + 12, 0);
    // The payload past the end of the image (in the last frame) is zero like a gap.
    cursor.fill(slot + kFramePayloadOffset, frame * kFramePayload, kFramePayload);
    std::memset(slot + kFrameTailOffset, contract::kFrameTailByte, contract::kFrameTailSize);
  }
  return {};
}

DriverResult<void> frame_tile_into(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                                   std::span<std::uint8_t> out) {
  const ImagePiece whole{0, image};
  return frame_pieces_into(physical_tile, {&whole, 1}, image.size(), out);
}

DriverResult<std::vector<std::uint8_t>> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  if (image.empty()) return std::unexpected(DriverError::invalid("cannot frame empty tile image"));
  std::vector<std::uint8_t> output(frame_count(image.size()) * kFrameSize);
  if (auto r = frame_tile_into(physical_tile, image, output); !r) return std::unexpected(r.error());
  return output;
}

}  // namespace zyr::driver
