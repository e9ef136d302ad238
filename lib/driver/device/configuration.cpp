// Configuration replay: applies a recorded list of register writes.
//
// The image is "ZYRCFG1\0", a little-endian u32 count, then count records
// of (offset, value), and nothing after them. The size is checked against
// the count before any record is read, so the loop never reads past the end.
// The same header tells how far an image is read from a stream
// (configuration_image_length).
// Records for the two HSP registers are captured protocol traffic, not
// configuration: they are skipped and counted, and the replay ends by
// clearing both registers so the application starts from marks of 0.
#include <cstring>

#include "contract/registers.hpp"
#include "driver/device/device.hpp"
#include "support/log.hpp"

namespace zyr::driver {
namespace {

inline constexpr char kMagic[8] = {'Z', 'Y', 'R', 'C', 'F', 'G', '1', '\0'};
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kRecordSize = 8;

}  // namespace

DriverResult<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4)
    return std::unexpected(DriverError::invalid("truncated data"));
  const std::uint8_t* p = bytes.data() + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<std::uint64_t> configuration_image_length(std::span<const std::uint8_t> prefix) {
  if (prefix.size() < kHeaderSize) return std::nullopt;
  if (std::memcmp(prefix.data(), kMagic, sizeof kMagic) != 0) return prefix.size();
  return kHeaderSize + kRecordSize * std::uint64_t{*read_u32(prefix, 8)} + 1;
}

DriverResult<void> Device::replay_configuration(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return std::unexpected(DriverError::invalid("bad configuration image"));
  }
  auto count = read_u32(bytes, 8);
  if (!count) return std::unexpected(count.error());
  log::info(log::kDriver, "replaying device configuration", {{"register_writes", *count}});
  // 12 + 8 × 0xFFFFFFFF fits easily in 64 bits.
  if (static_cast<std::uint64_t>(bytes.size()) != kHeaderSize + kRecordSize * static_cast<std::uint64_t>(*count)) {
    return std::unexpected(DriverError::invalid("bad configuration image size"));
  }

  std::uint64_t skipped_host_sync_writes = 0;
  for (std::size_t at = kHeaderSize; at < bytes.size(); at += kRecordSize) {
    auto offset = read_u32(bytes, at);
    if (!offset) return std::unexpected(offset.error());
    auto value = read_u32(bytes, at + 4);
    if (!value) return std::unexpected(value.error());
    if (*offset == contract::kHostMarkRegister || *offset == contract::kDeviceMarkRegister) {
      ++skipped_host_sync_writes;
      continue;
    }
    if (auto r = write_config(*offset, *value); !r) return r;
  }

  if (auto r = clear_host_sync_marks(); !r) return r;
  log::debug(log::kDriver, "discarded captured HSP protocol writes",
             {{"skipped_host_sync_writes", skipped_host_sync_writes}});
  return {};
}

}  // namespace zyr::driver
