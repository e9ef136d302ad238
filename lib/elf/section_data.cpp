// Decompression of SHF_COMPRESSED section contents.
//
// The stored bytes begin with a compression header (Elf32_Chdr or
// Elf64_Chdr, in the object's byte order) naming the codec and the
// uncompressed size; the zlib or zstd stream follows. We read the header
// ourselves: libelf's gelf_getchdr refuses allocated sections, and
// elf_compress writes into the caller's buffer. The output buffer has exactly
// the stated size, and the stated size is bounded by what the stream could
// possibly expand to, so a small object cannot make us allocate gigabytes.
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <elf.h>

#include "elf/object_file.hpp"
#include "elf/raw_read.hpp"
#include "support/checked.hpp"

namespace zyr::elf {

namespace {

// The largest expansion each codec can produce per input byte: deflate
// stops near 1032:1; a zstd RLE block turns 4 bytes into 128 KiB.
constexpr std::uint64_t kZlibRatio = 1032;
constexpr std::uint64_t kZstdRatio = 32768;

}  // namespace

ElfResult<std::vector<std::uint8_t>> decompress_section(std::span<const std::uint8_t> stored, bool elf64,
                                                        bool big_endian) {
  const std::size_t header_size = elf64 ? sizeof(Elf64_Chdr) : sizeof(Elf32_Chdr);
  if (stored.size() < header_size) return std::unexpected(ElfError::object("compression header is truncated"));
  const std::uint32_t codec = load_u32(stored.data(), big_endian);
  const std::uint64_t size = elf64 ? load_u64(stored.data() + 8, big_endian) : load_u32(stored.data() + 4, big_endian);
  const auto stream = stored.subspan(header_size);

  if (codec != ELFCOMPRESS_ZLIB && codec != kCompressZstd) {
    return std::unexpected(ElfError::object(fmt::format("unsupported compression type {}", codec)));
  }
  const std::uint64_t ratio = codec == ELFCOMPRESS_ZLIB ? kZlibRatio : kZstdRatio;
  const auto limit = checked_mul<std::uint64_t>(stream.size(), ratio);
  if (!limit || size > *limit || !std::in_range<std::size_t>(size)) {
    return std::unexpected(ElfError::object(fmt::format("compressed size {} cannot hold {} bytes", stream.size(), size)));
  }

  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  if (codec == ELFCOMPRESS_ZLIB) {
    if (!std::in_range<uLong>(stream.size())) return std::unexpected(ElfError::object("zlib stream is too large"));
    uLongf produced = out.size();
    const int status = uncompress(out.data(), &produced, stream.data(), static_cast<uLong>(stream.size()));
    if (status != Z_OK) {
      return std::unexpected(ElfError::object(fmt::format("zlib decompression failed: {}", zError(status))));
    }
    if (produced != out.size()) {
      return std::unexpected(ElfError::object(
          fmt::format("decompressed size {} differs from the stated size {}", produced, out.size())));
    }
    return out;
  }

  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return std::unexpected(ElfError::object("cannot create a zstd decompression context"));
  const std::size_t produced = ZSTD_decompressDCtx(context, out.data(), out.size(), stream.data(), stream.size());
  ZSTD_freeDCtx(context);
  if (ZSTD_isError(produced)) {
    return std::unexpected(
        ElfError::object(fmt::format("zstd decompression failed: {}", ZSTD_getErrorName(produced))));
  }
  if (produced != out.size()) {
    return std::unexpected(ElfError::object(
        fmt::format("decompressed size {} differs from the stated size {}", produced, out.size())));
  }
  return out;
}

}  // namespace zyr::elf
