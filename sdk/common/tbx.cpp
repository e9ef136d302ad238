// Encoding and decoding of the .tbx container (layout in tbx.hpp). The
// decoder checks every length against the bytes that remain before using it,
// so a truncated or forged file is refused, never read past its end.
#include "common/tbx.hpp"

#include <cstring>

#include <fmt/format.h>

namespace zyr::sdk {
namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'B', 'X', 0x1A};
// Longest target name accepted; decode_tbx refuses a length of 0 or anything above this before
// taking the bytes.
constexpr std::uint32_t kMaxTarget = 64;

// Appends at `at`, advancing it, into a buffer sized beforehand.
template <typename T>
void put(std::uint8_t*& at, T value) {
  // Writes little-endian, lowest byte first: a uint32_t 0x01020304 becomes 04 03 02 01. There is
  // no bounds check, so the caller must have sized the buffer for every field.
  for (std::size_t i = 0; i < sizeof(T); ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_bytes(std::uint8_t*& at, const void* data, std::size_t size) {
  // The copy is skipped for size 0, because an empty view or span may carry a null data pointer.
  if (size != 0) std::memcpy(at, data, size);
  at += size;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  template <typename T>
  std::expected<T, std::string> number() {
    auto bytes = take(sizeof(T));
    if (!bytes) return std::unexpected(bytes.error());
    T value = 0;
    // Each byte is shifted into place at position 8*i, matching the order put writes.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>((*bytes)[i]) << (8 * i));
    return value;
  }

  std::expected<std::span<const std::uint8_t>, std::string> take(std::uint64_t size) {
    // The length is compared while still 64-bit, before narrowing to size_t, so a forged length
    // larger than the remaining bytes is refused rather than wrapped.
    if (size > rest_.size()) return std::unexpected(std::string("truncated kernel program"));
    auto bytes = rest_.first(static_cast<std::size_t>(size));
    rest_ = rest_.subspan(static_cast<std::size_t>(size));
    return bytes;
  }

  bool done() const noexcept { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::vector<std::uint8_t> encode_tbx(std::string_view target, std::span<const std::uint8_t> object,
                                     std::string_view metadata) {
  // 28 is the fixed fields: 4 magic, 4 version, 4 target length, 8 object length and 8 metadata
  // length. With target "zyr21" (5), a 100-byte object and 10 bytes of metadata, the buffer is 143
  // bytes.
  std::vector<std::uint8_t> out(28 + target.size() + object.size() + metadata.size());
  std::uint8_t* at = out.data();
  put_bytes(at, kMagic, sizeof kMagic);
  put<std::uint32_t>(at, kTbxVersion);
  put<std::uint32_t>(at, static_cast<std::uint32_t>(target.size()));
  put_bytes(at, target.data(), target.size());
  put<std::uint64_t>(at, object.size());
  put_bytes(at, object.data(), object.size());
  put<std::uint64_t>(at, metadata.size());
  put_bytes(at, metadata.data(), metadata.size());
  return out;
}

std::expected<TbxView, std::string> decode_tbx(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
    return std::unexpected(std::string("not a kernel program (bad magic)"));
  }
  // The reader starts after the four magic bytes already checked above.
  Reader in(bytes.subspan(4));
  auto version = in.number<std::uint32_t>();
  if (!version) return std::unexpected(version.error());
  if (*version != kTbxVersion) return std::unexpected(fmt::format("unsupported kernel program version {}", *version));

  TbxView view;
  auto target_size = in.number<std::uint32_t>();
  if (!target_size) return std::unexpected(target_size.error());
  if (*target_size == 0 || *target_size > kMaxTarget) {
    return std::unexpected(fmt::format("bad target name length {}", *target_size));
  }
  auto target = in.take(*target_size);
  if (!target) return std::unexpected(target.error());
  view.target = as_text(*target);

  auto object_size = in.number<std::uint64_t>();
  if (!object_size) return std::unexpected(object_size.error());
  auto object = in.take(*object_size);
  if (!object) return std::unexpected(object.error());
  // The view points into `bytes`, so the caller's buffer must outlive the returned TbxView.
  view.object = *object;

  auto metadata_size = in.number<std::uint64_t>();
  if (!metadata_size) return std::unexpected(metadata_size.error());
  auto metadata = in.take(*metadata_size);
  if (!metadata) return std::unexpected(metadata.error());
  view.metadata = as_text(*metadata);

  // Every byte must belong to a field, so any data after the metadata makes the whole file
  // invalid.
  if (!in.done()) return std::unexpected(std::string("trailing bytes after the kernel program"));
  return view;
}

}  // namespace zyr::sdk
