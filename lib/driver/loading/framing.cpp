// frame_tile, frame_tile_into and frame_pieces_into: see framing.hpp.
//
// Each frame-sized slot is written whole and in order — header, payload,
// zero padding where no image byte lands and the 0xFF tail — so the output
// needs no zero-fill beforehand and is written once, front to back. The
// payload of a frame is gathered from the pieces by a cursor that only moves
// forward: the bytes a piece covers are copied, the gaps between pieces and
// the end of the image past the last one are zero-filled.
//
// The framed bytes are for the device to read, not for this processor: a
// whole batch is tens of megabytes, far more than the caches hold. Where the
// processor has them (SSE2, every x86-64) frames are therefore written with
// streaming stores, which go to memory without first reading each
// destination cache line and without evicting what the caches hold. A frame
// whose payload comes from one piece is streamed straight from it; any other
// frame (a gap, a piece boundary, the image's end) is put together in a
// small local buffer first and streamed from there. A store fence at the
// end makes the streamed bytes visible before anything the caller writes
// next (the mark that tells the device to look).
#include "driver/loading/framing.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes of one frame slot: header, payload, tail.
void put_header(std::uint8_t* slot, std::size_t frame, std::size_t frames, std::uint32_t physical_tile) noexcept {
  // Frame indices stay below 2^32: an image that needs more frames than
  // that cannot exist in a 32-bit tile address space, and the loader
  // refuses anything beyond contract::kMaxFrames long before.
  put_u32(slot, static_cast<std::uint32_t>(frame));
  put_u32(slot + 4, physical_tile);
  put_u32(slot + 8, frame + 1 == frames ? contract::kLastFrameFlag : 0);
  put_u32(slot + 12, 0);
}

void put_tail(std::uint8_t* slot) noexcept {
  std::memset(slot + kFrameTailOffset, contract::kFrameTailByte, contract::kFrameTailSize);
}

// Writes frame after frame with ordinary stores.
class PlainFrames {
 public:
  explicit PlainFrames(std::span<const ImagePiece> pieces) noexcept : cursor_(pieces) {}

  void write(std::uint8_t* slot, std::size_t frame, std::size_t frames, std::uint32_t physical_tile) noexcept {
    put_header(slot, frame, frames, physical_tile);
    // The payload past the end of the image (in the last frame) is zero like a gap.
    cursor_.fill(slot + kFramePayloadOffset, frame * kFramePayload, kFramePayload);
    put_tail(slot);
  }
  void finish() noexcept {}

 private:
  PieceCursor cursor_;
};

#if defined(__SSE2__)
static_assert(kFrameSize % 16 == 0 && kFramePayloadOffset % 16 == 0 && kFramePayload % 16 == 0 &&
              kFrameTailOffset % 16 == 0 && contract::kFrameTailSize == 16);

// Writes frame after frame with streaming stores into 16-byte aligned slots.
class StreamedFrames {
 public:
  explicit StreamedFrames(std::span<const ImagePiece> pieces) noexcept : pieces_(pieces), cursor_(pieces) {}

  void write(std::uint8_t* slot, std::size_t frame, std::size_t frames, std::uint32_t physical_tile) noexcept {
    const std::size_t from = frame * kFramePayload;
    while (next_ < pieces_.size() && pieces_[next_].offset + pieces_[next_].bytes.size() <= from) ++next_;
    const bool one_piece = next_ < pieces_.size() && pieces_[next_].offset <= from &&
                           pieces_[next_].offset + pieces_[next_].bytes.size() >= from + kFramePayload;
    if (!one_piece) {
      alignas(16) std::uint8_t local[kFrameSize];
      put_header(local, frame, frames, physical_tile);
      cursor_.fill(local + kFramePayloadOffset, from, kFramePayload);
      put_tail(local);
      stream(slot, local, kFrameSize);
      return;
    }
    alignas(16) std::uint8_t header[16];
    put_header(header, frame, frames, physical_tile);
    stream(slot, header, sizeof header);
    stream(slot + kFramePayloadOffset, pieces_[next_].bytes.data() + (from - pieces_[next_].offset), kFramePayload);
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + kFrameTailOffset),
                     _mm_set1_epi8(static_cast<char>(contract::kFrameTailByte)));
  }

  void finish() noexcept { _mm_sfence(); }

 private:
  // `size` (a multiple of 16) bytes from anywhere to 16-byte aligned `out`.
  static void stream(std::uint8_t* out, const std::uint8_t* from, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; i += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
  }

  std::span<const ImagePiece> pieces_;
  std::size_t next_ = 0;  // the first piece that may cover the current frame
  PieceCursor cursor_;
};
#endif

template <typename Frames>
void write_frames(Frames frames_out, std::uint8_t* out, std::size_t frames, std::uint32_t physical_tile) noexcept {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    frames_out.write(out + frame * kFrameSize, frame, frames, physical_tile);
  }
  frames_out.finish();
}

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
#if defined(__SSE2__)
  if (reinterpret_cast<std::uintptr_t>(out.data()) % 16 == 0) {
    write_frames(StreamedFrames(pieces), out.data(), frames, physical_tile);
    return {};
  }
#endif
  write_frames(PlainFrames(pieces), out.data(), frames, physical_tile);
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
