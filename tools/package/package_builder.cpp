// PackageBuilder: content de-duplication, blob encoding and digests.
#include "package/package_builder.hpp"

#include <zstd.h>

#include <stdexcept>

namespace zyr::package_writer {

// Blobs are keyed by their SHA-256, and emplace keeps an existing entry on a repeat. So adding A,
// B, A returns 0, 1, 0 and stores two blobs; a new blob's position is the store size before it is
// appended.
std::size_t PackageBuilder::add_blob(std::span<const std::uint8_t> content) {
  const Sha256Digest digest = sha256(content);
  const auto [it, inserted] = index_.emplace(digest, blobs_.size());
  if (inserted) blobs_.emplace_back(content.begin(), content.end());
  return it->second;
}

package::TileImage& PackageBuilder::add_tile(std::uint32_t physical_tile, std::uint32_t entry_point,
                                             std::uint32_t command_address, std::uint32_t diagnostic_address) {
  return tiles.emplace_back(package::TileImage{.physical_tile = physical_tile,
                                               .entry_point = entry_point,
                                               .command_address = command_address,
                                               .diagnostic_address = diagnostic_address});
}

package::Segment& PackageBuilder::add_segment(package::TileImage& tile, std::uint32_t address,
                                              std::span<const std::uint8_t> content,
                                              std::optional<std::uint32_t> memory_size, std::uint32_t flags) {
  // Checked before the narrowing cast below, so a longer content is refused instead of wrapping to
  // a smaller 32-bit size.
  if (content.size() > UINT32_MAX) throw std::invalid_argument("segment content larger than 4 GiB");
  const auto size = static_cast<std::uint32_t>(content.size());
  // The whole content is one blob, possibly shared through add_blob's de-duplication, so the
  // segment starts at offset 0 of it and stores all of its bytes; memory_size falls back to that
  // same length.
  return tile.segments.emplace_back(package::Segment{.address = address,
                                                     .memory_size = memory_size.value_or(size),
                                                     .blob = add_blob(content),
                                                     .blob_offset = 0,
                                                     .file_size = size,
                                                     .flags = flags});
}

RawBlob encode_blob(std::span<const std::uint8_t> content, Compression compression, int zstd_level) {
  const Sha256Digest digest = sha256(content);
  // Codec 0 stores the bytes as they are. The digest and uncompressed size always describe the
  // original bytes, whatever encoding is chosen below.
  RawBlob blob{.sha256 = {digest.begin(), digest.end()}, .uncompressed_size = content.size(), .codec = 0, .data = {}};
  if (compression != Compression::Raw) {
    // ZSTD_compressBound gives the largest frame the input can produce, so ZSTD_compress has
    // enough room for any content.
    std::vector<std::uint8_t> frame(ZSTD_compressBound(content.size()));
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), zstd_level);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    // Zstd keeps the frame even when it is larger; Auto keeps it only when strictly smaller. For
    // example, 100 bytes that compress to 109 are stored raw under Auto and as a frame under Zstd,
    // and empty content is always raw under Auto.
    if (compression == Compression::Zstd || n < content.size()) {
      frame.resize(n);
      // Releases the bound-sized slack, because the frame is moved into the blob and kept.
      frame.shrink_to_fit();
      blob.codec = 1;
      blob.data = std::move(frame);
      return blob;
    }
  }
  blob.data.assign(content.begin(), content.end());
  return blob;
}

// Blobs are encoded in store order, so the positions add_blob handed to segments still index the
// matching encoded blobs; seal runs last because the digest is computed from the fields copied
// above. Being const, build can be called more than once.
RawPackage PackageBuilder::build() const {
  RawPackage p;
  p.compiler_version = compiler_version;
  p.blobs.reserve(blobs_.size());
  for (const auto& content : blobs_) p.blobs.push_back(encode_blob(content, compression, zstd_level));
  p.tiles = tiles;
  p.inputs = inputs;
  p.outputs = outputs;
  p.weights = weights;
  p.host_exchange = host_exchange;
  p.entry_points = entry_points;
  p.device_config_writes = device_config_writes;
  seal(p);
  return p;
}

}  // namespace zyr::package_writer
