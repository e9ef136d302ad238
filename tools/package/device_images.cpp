// Writing bootloader ELF files and configuration images.
//
// The ELF writer lays out the file header, the program header table right
// after it, then each load's bytes at the next 16-byte boundary. Fields are
// written one by one in the chosen byte order and width, which is all an
// executable without sections needs.
#include "package/device_images.hpp"

#include <string_view>

namespace zyr::package_writer {
namespace {

class Out {
 public:
  explicit Out(bool big_endian) : big_endian_(big_endian) {}
  void put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (big_endian_ ? width - 1 - i : i);
      bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  void pad_to(std::size_t size) { bytes.resize(std::max(bytes.size(), size), 0); }
  std::vector<std::uint8_t> bytes;

 private:
  bool big_endian_;
};

}  // namespace

std::vector<std::uint8_t> elf_executable(std::span<const ElfLoad> loads, ElfShape shape) {
  const std::size_t word = shape.elf64 ? 8 : 4;
  const std::size_t header_size = shape.elf64 ? 64 : 52;
  const std::size_t phdr_size = shape.elf64 ? 56 : 32;
  std::vector<std::size_t> offsets;
  std::size_t next = header_size + phdr_size * loads.size();
  for (const ElfLoad& load : loads) {
    next = (next + 15) / 16 * 16;
    offsets.push_back(next);
    next += load.bytes.size();
  }

  Out out(shape.big_endian);
  out.bytes = {0x7f,
               'E',
               'L',
               'F',
               static_cast<std::uint8_t>(shape.elf64 ? 2 : 1),
               static_cast<std::uint8_t>(shape.big_endian ? 2 : 1),
               1,
               0};
  out.pad_to(16);
  out.put(2, 2);  // ET_EXEC
  out.put(shape.machine, 2);
  out.put(1, 4);                                   // EV_CURRENT
  out.put(contract::kBootloaderAddress, word);     // e_entry
  out.put(loads.empty() ? 0 : header_size, word);  // e_phoff
  out.put(0, word);                                // e_shoff
  out.put(0, 4);                                   // e_flags
  out.put(header_size, 2);
  out.put(phdr_size, 2);
  out.put(loads.size(), 2);
  out.put(shape.elf64 ? 64 : 40, 2);  // e_shentsize
  out.put(0, 2);                      // e_shnum
  out.put(0, 2);                      // e_shstrndx

  for (std::size_t i = 0; i < loads.size(); ++i) {
    const ElfLoad& load = loads[i];
    const std::uint64_t memory_size = load.memory_size != 0 ? load.memory_size : load.bytes.size();
    out.put(load.type, 4);
    if (shape.elf64) out.put(5, 4);  // p_flags: R + X
    out.put(offsets[i], word);
    out.put(load.address, word);
    out.put(load.address, word);
    out.put(load.bytes.size(), word);
    out.put(memory_size, word);
    if (!shape.elf64) out.put(5, 4);
    out.put(16, word);  // p_align
  }
  for (std::size_t i = 0; i < loads.size(); ++i) {
    out.pad_to(offsets[i]);
    out.bytes.insert(out.bytes.end(), loads[i].bytes.begin(), loads[i].bytes.end());
  }
  return std::move(out.bytes);
}

std::vector<std::uint8_t> bootloader_elf(std::span<const std::uint8_t> image, ElfShape shape) {
  const ElfLoad load{.address = contract::kBootloaderAddress, .bytes = {image.begin(), image.end()}};
  return elf_executable(std::span(&load, 1), shape);
}

std::vector<std::uint8_t> configuration_image(std::span<const package::DeviceConfigWrite> writes) {
  Out out(false);
  constexpr std::string_view magic("ZYRCFG1\0", 8);
  out.bytes.assign(magic.begin(), magic.end());
  out.put(writes.size(), 4);
  for (const auto& w : writes) {
    out.put(w.offset, 4);
    out.put(w.value, 4);
  }
  return std::move(out.bytes);
}

}  // namespace zyr::package_writer
