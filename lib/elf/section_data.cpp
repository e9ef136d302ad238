// Decompression of SHF_COMPRESSED section contents.
//
// The stored bytes begin with a compression header (Elf32_Chdr or
// Elf64_Chdr, in the object's byte order) naming the codec and the
// uncompressed size; the zlib or zstd stream follows. We read the header
// ourselves: libelf's gelf_getchdr refuses allocated sections, and
// elf_compress writes into the caller's buffer.
//
// The stream is decompressed in chunks and must produce exactly the stated
// size. Memory follows the output actually produced, never the size a
// header claims, and the caller says how much it is willing to hold: past
// that limit the stream is still decoded and verified, but only counted.
// The linker holds a placed section only up to its placement size (a longer
// one is a size mismatch whatever its bytes), so no object can make it
// allocate more than the image it is building.
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <elf.h>

#include <array>
#include <memory>

#include "elf/object_file.hpp"
#include "elf/raw_read.hpp"
#include "support/checked.hpp"

namespace zyr::elf {

namespace {

// The largest expansion each codec can produce per input byte: deflate
// stops near 1032:1; a zstd RLE block turns 4 bytes into 128 KiB. A stated
// size beyond that is a lie we can refuse without decoding anything.
constexpr std::uint64_t kZlibRatio = 1032;
constexpr std::uint64_t kZstdRatio = 32768;
constexpr std::size_t kChunk = 64 * 1024;

ElfError fault(std::string text) { return ElfError::object(std::move(text)); }

// Collects output up to `stated` bytes, holding at most `limit` of them.
class Sink {
 public:
  Sink(std::uint64_t stated, std::size_t limit) : stated_(stated), hold_(stated <= limit) {
    if (hold_) bytes_.reserve(static_cast<std::size_t>(stated));
  }
  // False when the stream produces more than the stated size.
  bool take(const std::uint8_t* data, std::size_t n) {
    if (n > stated_ - produced_) return false;
    produced_ += n;
    if (hold_) bytes_.insert(bytes_.end(), data, data + n);
    return true;
  }
  ElfResult<Decompressed> finish() {
    if (produced_ != stated_) {
      return std::unexpected(
          fault(fmt::format("decompressed size {} differs from the stated size {}", produced_, stated_)));
    }
    return Decompressed{std::move(bytes_), stated_};
  }

 private:
  std::uint64_t stated_;
  std::uint64_t produced_ = 0;
  bool hold_;
  std::vector<std::uint8_t> bytes_;
};

ElfError longer(std::uint64_t stated) {
  return fault(fmt::format("decompressed data is longer than the stated size {}", stated));
}

ElfResult<Decompressed> inflate_zlib(std::span<const std::uint8_t> stream, std::uint64_t stated, std::size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected(fault("cannot start zlib decompression"));
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  Sink sink(stated, limit);
  std::array<std::uint8_t, kChunk> chunk;
  std::size_t offset = 0;
  for (;;) {
    if (z.avail_in == 0 && offset < stream.size()) {
      const std::size_t n = std::min<std::size_t>(stream.size() - offset, 1u << 30);
      z.next_in = const_cast<Bytef*>(stream.data() + offset);
      z.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    if (!sink.take(chunk.data(), produced)) return std::unexpected(longer(stated));
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && z.avail_in == 0 && offset == stream.size()) {
      return std::unexpected(fault("zlib stream is truncated"));
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return std::unexpected(fault(fmt::format("zlib decompression failed: {}", z.msg ? z.msg : zError(status))));
    }
  }
  return sink.finish();
}

ElfResult<Decompressed> inflate_zstd(std::span<const std::uint8_t> stream, std::uint64_t stated, std::size_t limit) {
  const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return std::unexpected(fault("cannot create a zstd decompression context"));
  Sink sink(stated, limit);
  std::array<std::uint8_t, kChunk> chunk;
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  std::size_t last = 1;  // 0 once a frame has been decoded and flushed whole
  while (in.pos < in.size || last != 0) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    const std::size_t consumed_before = in.pos;
    last = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(last)) {
      return std::unexpected(fault(fmt::format("zstd decompression failed: {}", ZSTD_getErrorName(last))));
    }
    if (!sink.take(chunk.data(), out.pos)) return std::unexpected(longer(stated));
    // No input left, nothing produced and the frame unfinished: truncated.
    if (in.pos == in.size && out.pos == 0 && in.pos == consumed_before && last != 0) {
      return std::unexpected(fault("zstd stream is truncated"));
    }
  }
  return sink.finish();
}

}  // namespace

ElfResult<Decompressed> decompress_section(std::span<const std::uint8_t> stored, bool elf64, bool big_endian,
                                           std::size_t limit) {
  const std::size_t header_size = elf64 ? sizeof(Elf64_Chdr) : sizeof(Elf32_Chdr);
  if (stored.size() < header_size) return std::unexpected(fault("compression header is truncated"));
  const std::uint32_t codec = load_u32(stored.data(), big_endian);
  const std::uint64_t stated =
      elf64 ? load_u64(stored.data() + 8, big_endian) : load_u32(stored.data() + 4, big_endian);
  const auto stream = stored.subspan(header_size);

  if (codec != ELFCOMPRESS_ZLIB && codec != kCompressZstd) {
    return std::unexpected(fault(fmt::format("unsupported compression type {}", codec)));
  }
  const auto bound = checked_mul<std::uint64_t>(stream.size(), codec == ELFCOMPRESS_ZLIB ? kZlibRatio : kZstdRatio);
  if (!bound || stated > *bound) {
    return std::unexpected(fault(fmt::format("{} compressed bytes cannot hold {} bytes", stream.size(), stated)));
  }
  return codec == ELFCOMPRESS_ZLIB ? inflate_zlib(stream, stated, limit) : inflate_zstd(stream, stated, limit);
}

}  // namespace zyr::elf
