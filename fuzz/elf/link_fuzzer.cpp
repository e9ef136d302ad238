// Fuzz target: link on several objects. The input is split into objects at
// each occurrence of the marker "|ZYR-OBJECT|"; the options are those of
// object-link with its default base (entry "main", one region up to
// 0x80000, two externals). Any input must give an image or an ElfError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "elf/link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zyr::elf::LinkOptions options = [] {
    zyr::elf::LinkOptions o;
    o.image_base = 0x4c000;
    o.regions = {{0x4c000, 0x80000}};
    o.entry_symbol = "main";
    o.externals = {{"ext", 0x70000}, {"scale_factor", 0x70000}};
    return o;
  }();
  constexpr std::string_view marker = "|ZYR-OBJECT|";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::span<const std::uint8_t>> objects;
  std::size_t start = 0;
  while (objects.size() < 16) {
    const auto at = input.find(marker, start);
    const std::size_t end = at == std::string_view::npos ? size : at;
    objects.emplace_back(data + start, end - start);
    if (at == std::string_view::npos) break;
    start = at + marker.size();
  }
  const auto image = zyr::elf::link(objects, options);
  if (image && image->bytes.size() > 0x80000 - 0x4c000) __builtin_trap();
  return 0;
}
