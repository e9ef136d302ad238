// Decoding of stored blob content.
//
// A blob is stored either raw (the bytes themselves) or as zstd frames. The
// zstd content is decoded in one single-shot call into a buffer whose
// capacity stands for the blob's `uncompressedSize`: content longer than that
// fails, shorter content is kept as it is. `uncompressedSize` is only a
// number in the file, though, so the buffer is not allocated at that size:
// zstd_content_bound() walks the frame and block headers and computes the
// most the frames can produce (each block's stated size, at most the frame's
// block size limit, and no more than a frame's declared content size), and
// the buffer gets the smaller of the two. Whatever fits in the smaller buffer
// fits in the larger one and decodes to the same bytes, so the result is the
// one a buffer of exactly `uncompressedSize` gives, while memory follows the
// content the file really holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "package/application.hpp"
#include "package/package_error.hpp"

namespace zyr::package {

// The most content the zstd frames in `data` can decode to, or nullopt when
// the frame structure is broken (the decode would fail).
std::optional<std::uint64_t> zstd_content_bound(std::span<const std::uint8_t> data) noexcept;

// The size of the buffer BlobDecoder::zstd decodes `data` into: the smaller
// of zstd_content_bound and `uncompressed_size`; nullopt for broken frames.
std::optional<std::uint64_t> zstd_capacity(std::span<const std::uint8_t> data,
                                           std::uint64_t uncompressed_size) noexcept;

// Decodes blobs one after another, reusing one zstd decompression context.
class BlobDecoder {
 public:
  BlobDecoder() = default;
  ~BlobDecoder();
  BlobDecoder(const BlobDecoder&) = delete;
  BlobDecoder& operator=(const BlobDecoder&) = delete;

  // A copy of the stored bytes.
  PackageResult<ByteVector> raw(std::span<const std::uint8_t> data);
  // The decoded content of zstd frames, at most `uncompressed_size` bytes;
  // longer content, corrupt frames and failed allocations are Io errors.
  PackageResult<ByteVector> zstd(std::span<const std::uint8_t> data, std::uint64_t uncompressed_size);

 private:
  void* context_ = nullptr;  // ZSTD_DCtx, created on the first zstd blob
};

}  // namespace zyr::package
