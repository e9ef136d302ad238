// The two small device files that go with a package: the secondary
// bootloader as an ELF executable, and the configuration image of register
// writes ("ZYRCFG1").
//
// elf_executable() writes any list of loadable program headers, so tests can
// also produce bootloaders with no load segment at the bootloader address
// (contract::kBootloaderAddress), two of them, or one with an empty memory
// size; bootloader_elf() is the common case.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "contract/tile_memory.hpp"
#include "package/application.hpp"

namespace zyr::package_writer {

inline constexpr std::uint16_t kTessaronMachine = 248;

struct ElfShape {
  bool elf64 = false;
  bool big_endian = false;
  std::uint16_t machine = kTessaronMachine;
};

struct ElfLoad {
  std::uint64_t address = contract::kBootloaderAddress;  // p_vaddr and p_paddr
  std::vector<std::uint8_t> bytes;                       // p_filesz bytes at p_offset
  std::uint64_t memory_size = 0;                         // p_memsz; 0 means bytes.size()
  std::uint32_t type = 1;                                // PT_LOAD
};

// An ET_EXEC ELF file holding one program header per load, in order, and
// each load's bytes after the headers; no sections.
std::vector<std::uint8_t> elf_executable(std::span<const ElfLoad> loads, ElfShape shape = {});
// A bootloader file: `image` as the one PT_LOAD at the bootloader address.
std::vector<std::uint8_t> bootloader_elf(std::span<const std::uint8_t> image, ElfShape shape = {});

// "ZYRCFG1\0", the record count, then offset and value of each write, all
// little-endian.
std::vector<std::uint8_t> configuration_image(std::span<const package::DeviceConfigWrite> writes);

}  // namespace zyr::package_writer
