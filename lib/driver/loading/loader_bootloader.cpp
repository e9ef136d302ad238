// Loader::create: the bootloader image out of its ELF file.
//
// libelf reads the file header and the program headers in either class and
// byte order. The bootloader is the file bytes of the one PT_LOAD header at
// contract::kBootloaderAddress with a non-zero memory size; headers
// elsewhere or without memory are ignored. The bounds of the header table
// and of the chosen bytes are checked against the buffer here, so that a
// truncated or lying file is an ELF error and never a read past the end.
// The image is padded with zeros to a multiple of contract::kBootloaderUnit,
// the autoloader's unit.
#include <gelf.h>
#include <libelf.h>

#include <memory>

#include <fmt/format.h>

#include "contract/loading.hpp"
#include "driver/loading/loader.hpp"
#include "support/checked.hpp"

namespace zyr::driver {
namespace {

DriverError libelf_error() {
  const char* text = elf_errmsg(-1);
  return DriverError::elf(text != nullptr ? text : "unknown ELF reader error");
}

struct ElfCloser {
  void operator()(Elf* e) const noexcept { elf_end(e); }
};

}  // namespace

DriverResult<Loader> Loader::create(const Device& device, std::span<const std::uint8_t> bootloader_elf) {
  static const bool libelf_ready = elf_version(EV_CURRENT) != EV_NONE;
  if (!libelf_ready) return std::unexpected(libelf_error());
  if (bootloader_elf.empty()) return std::unexpected(DriverError::elf("empty file"));
  // libelf takes a mutable pointer, but only reads an image in memory; it
  // writes only through elf_update, which is never called here.
  std::unique_ptr<Elf, ElfCloser> elf(
      elf_memory(const_cast<char*>(reinterpret_cast<const char*>(bootloader_elf.data())), bootloader_elf.size()));
  if (!elf) return std::unexpected(libelf_error());
  if (elf_kind(elf.get()) != ELF_K_ELF) return std::unexpected(DriverError::elf("not an ELF file"));
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr) return std::unexpected(libelf_error());
  std::size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) return std::unexpected(libelf_error());
  // libelf quietly reports fewer headers than the file header announces
  // when the table runs past the end of the buffer.
  if (header.e_phnum != PN_XNUM && header.e_phnum != count) {
    return std::unexpected(DriverError::elf("program header table lies outside the file"));
  }
  if (count != 0) {
    const std::size_t entry = header.e_ident[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const auto table = checked_mul<std::uint64_t>(count, entry);
    const auto end = table ? checked_add<std::uint64_t>(header.e_phoff, *table) : std::nullopt;
    if (header.e_phentsize != entry || !end || *end > bootloader_elf.size()) {
      return std::unexpected(DriverError::elf("program header table lies outside the file"));
    }
  }

  std::optional<std::span<const std::uint8_t>> image;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) return std::unexpected(libelf_error());
    if (ph.p_type != PT_LOAD || ph.p_vaddr != contract::kBootloaderAddress || ph.p_memsz == 0) continue;
    if (image) return std::unexpected(DriverError::invalid("multiple bootloader load segments"));
    const auto end = checked_add<std::uint64_t>(ph.p_offset, ph.p_filesz);
    if (!end || *end > bootloader_elf.size()) {
      return std::unexpected(DriverError::elf("bootloader segment lies outside the file"));
    }
    image = bootloader_elf.subspan(static_cast<std::size_t>(ph.p_offset), static_cast<std::size_t>(ph.p_filesz));
  }
  if (!image) return std::unexpected(DriverError::invalid("missing bootloader segment"));
  if (image->size() > contract::kBootloaderLimit) {
    return std::unexpected(DriverError::invalid("bootloader exceeds descriptor area"));
  }
  // A header with memory but no file bytes would hand the autoloader an
  // image of length 0, for which its commands have no meaning: refused
  // here, before any register is written.
  if (image->empty()) return std::unexpected(DriverError::invalid("empty bootloader segment"));

  const std::size_t padded =
      (image->size() + contract::kBootloaderUnit - 1) / contract::kBootloaderUnit * contract::kBootloaderUnit;
  std::vector<std::uint8_t> bootloader(padded, 0);
  std::copy(image->begin(), image->end(), bootloader.begin());
  return Loader(device, std::move(bootloader));
}

}  // namespace zyr::driver
