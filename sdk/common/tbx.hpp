// The .tbx compiled kernel program of the stand-in SDK: one file that holds
// the target it was compiled for, the tile ELF object and the kernel's
// metadata document. All integers are little-endian:
//
//   offset  size  field
//   0       4     magic "TBX" 0x1A
//   4       4     format version, 1
//   8       4     target length T (1..64)
//   12      T     target name ("zyr21")
//   12+T    8     object length N
//   20+T    N     the ELF object
//   20+T+N  8     metadata length M
//   28+T+N  M     the metadata, a JSON document in UTF-8
//
// Nothing may follow the metadata. decode_tbx borrows the object and the
// metadata from the caller's buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyr::sdk {

inline constexpr std::uint32_t kTbxVersion = 1;

struct TbxView {
  std::string_view target;
  std::span<const std::uint8_t> object;
  std::string_view metadata;
};

std::vector<std::uint8_t> encode_tbx(std::string_view target, std::span<const std::uint8_t> object,
                                     std::string_view metadata);

// The error text names what is wrong ("not a kernel program (bad magic)").
std::expected<TbxView, std::string> decode_tbx(std::span<const std::uint8_t> bytes);

}  // namespace zyr::sdk
