// Blob decoding: raw copies and bounded single-shot zstd decoding.
//
// zstd_content_bound() follows the zstd frame format: a sequence of frames,
// each either a skippable frame (produces nothing) or a zstd frame made of a
// header and blocks. Every block header states its type and size: a raw
// block produces its stated size, an RLE block its stated size from one
// byte, a compressed block at most the frame's block size limit. A frame
// that declares its content size produces exactly that or fails. Frame
// boundaries come from the library (ZSTD_findFrameCompressedSize), so the
// walk agrees with the decoder on where each frame ends; frames of the old
// pre-1.0 formats, which the library still decodes, are bounded by the
// library's own estimate.
#include "package/blob_decode.hpp"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "support/checked.hpp"

namespace zyr::package {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool is_legacy_magic(std::uint32_t magic) {
  return magic == 0x1EB52FFDu || (magic >= 0xFD2FB522u && magic <= 0xFD2FB527u);
}

// The bound of one standard zstd frame of `size` bytes.
std::optional<std::uint64_t> frame_bound(const std::uint8_t* frame, std::size_t size) {
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, frame, size) != 0) return std::nullopt;
  if (header.frameType == ZSTD_skippableFrame) return 0;
  std::uint64_t bound = 0;
  std::size_t pos = header.headerSize;
  for (;;) {
    if (pos > size || size - pos < 3) return std::nullopt;
    const std::uint32_t block =
        std::uint32_t{frame[pos]} | std::uint32_t{frame[pos + 1]} << 8 | std::uint32_t{frame[pos + 2]} << 16;
    pos += 3;
    const bool last = (block & 1) != 0;
    const std::uint32_t type = (block >> 1) & 3;
    const std::uint32_t stated = block >> 3;
    std::uint64_t produced;
    std::size_t consumed;
    switch (type) {
      case 0:
        produced = stated;
        consumed = stated;
        break;  // raw
      case 1:
        produced = stated;
        consumed = 1;
        break;  // RLE
      case 2:
        produced = header.blockSizeMax;
        consumed = stated;
        break;
      default: return std::nullopt;
    }
    // The format caps every block at the frame's block size; a block that
    // claims more is not a zstd frame.
    if (produced > header.blockSizeMax) return std::nullopt;
    if (consumed > size - pos) return std::nullopt;
    pos += consumed;
    bound += produced;  // at most 2^21 blocks of 2^17 bytes fit in a size_t frame: no overflow
    if (last) break;
  }
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
    bound = std::min<std::uint64_t>(bound, header.frameContentSize);
  return bound;
}

Error zstd_error(std::size_t code) { return Error(ZSTD_getErrorName(code)); }

}  // namespace

std::optional<std::uint64_t> zstd_content_bound(std::span<const std::uint8_t> data) noexcept {
  std::uint64_t total = 0;
  while (!data.empty()) {
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (ZSTD_isError(frame_size) || frame_size == 0 || frame_size > data.size()) return std::nullopt;
    std::optional<std::uint64_t> bound;
    if (frame_size >= 4 && is_legacy_magic(le32(data.data()))) {
      const unsigned long long legacy = ZSTD_decompressBound(data.data(), frame_size);
      if (legacy != ZSTD_CONTENTSIZE_ERROR) bound = legacy;
    } else {
      bound = frame_bound(data.data(), frame_size);
    }
    if (!bound) return std::nullopt;
    const auto sum = checked_add<std::uint64_t>(total, *bound);
    if (!sum) return std::nullopt;
    total = *sum;
    data = data.subspan(frame_size);
  }
  return total;
}

std::optional<std::uint64_t> zstd_capacity(std::span<const std::uint8_t> data,
                                           std::uint64_t uncompressed_size) noexcept {
  const auto bound = zstd_content_bound(data);
  if (!bound) return std::nullopt;
  return std::min(*bound, uncompressed_size);
}

BlobDecoder::~BlobDecoder() { ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(context_)); }

namespace {

// Pre-faulting the pages the decoder is about to fill costs less than
// taking one page fault per 4 KiB while it writes (about a fifth of the
// fault cost here). Only bytes the stored data can plausibly fill are
// pre-faulted: at most kPrefaultRatio times the stored size, so a frame that
// only claims a large content never makes that memory resident.
constexpr std::uint64_t kPrefaultRatio = 32;

void prefault(ByteVector& bytes, std::uint64_t count) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto first = (begin + page - 1) / page * page;
  const auto last = (begin + std::min<std::uint64_t>(count, bytes.size())) / page * page;
  // Kernels before 5.14 refuse the advice; the pages then fault as usual.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  (void)count;
#endif
}

PackageResult<ByteVector> allocate(std::uint64_t size) {
  ByteVector bytes;
  try {
    const auto n = checked_cast<std::size_t>(size);
    if (!n || *n > bytes.max_size()) throw std::bad_alloc();
    bytes.resize(*n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::io(Error(fmt::format("cannot allocate {} bytes for blob content", size))));
  } catch (const std::length_error&) {
    return std::unexpected(PackageError::io(Error(fmt::format("cannot allocate {} bytes for blob content", size))));
  }
  return bytes;
}

}  // namespace

PackageResult<ByteVector> BlobDecoder::raw(std::span<const std::uint8_t> data) {
  auto bytes = allocate(data.size());
  if (!bytes) return bytes;
  prefault(*bytes, data.size());
  if (!data.empty()) std::memcpy(bytes->data(), data.data(), data.size());
  return bytes;
}

PackageResult<ByteVector> BlobDecoder::zstd(std::span<const std::uint8_t> data, std::uint64_t uncompressed_size) {
  const auto capacity = zstd_capacity(data, uncompressed_size);
  if (!capacity) return std::unexpected(PackageError::io(Error("zstd data is not a sequence of well-formed frames")));
  auto bytes = allocate(*capacity);
  if (!bytes) return bytes;
  prefault(*bytes, kPrefaultRatio * data.size());
  if (context_ == nullptr) {
    context_ = ZSTD_createDCtx();
    if (context_ == nullptr)
      return std::unexpected(PackageError::io(Error("cannot create a zstd decompression context")));
  }
  const std::size_t produced =
      ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(context_), bytes->data(), bytes->size(), data.data(), data.size());
  if (ZSTD_isError(produced)) return std::unexpected(PackageError::io(zstd_error(produced)));
  bytes->resize(produced);
  return bytes;
}

}  // namespace zyr::package
