// zyr-example-kernels OUTPUT_DIRECTORY: writes two example kernel objects
// built in code, for trying object-inspect and object-link by hand — one of
// them with a CREL relocation section, which the stand-in SDK does not
// produce. The demo compiles its kernels from examples/kernels through
// kernel-compile instead.
//
// vector_add.o holds the kernel: code with relocations of several Tessaron
// types against its own read-only table, data and zero-initialised buffer,
// a helper function from the second object and an address the command line
// supplies ("scale_factor"), plus a function and a debug section nothing
// reaches. runtime.o defines the helper (its own relocations in the compact
// CREL encoding) and an unused function.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "elfwriter/elf_writer.hpp"

namespace {

using namespace zyr::elfwriter;

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

std::vector<std::uint8_t> vector_add() {
  ObjectBuilder b;
  const auto text = b.add_section(
      ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
      words({0x1c000000, 0x00000000, 0x2a300000, 0x00000000, 0x3bf00000, 0x00000000, 0x40000000, 0x5f000000}), 4);
  const std::string banner = "ZYR vector add";
  const auto rodata =
      b.add_section(".rodata", SHT_PROGBITS, SHF_ALLOC, std::vector<std::uint8_t>(banner.begin(), banner.end() + 1), 4);
  const auto data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, words({1, 2, 3, 4}), 8);
  const auto bss = b.add_nobits(".bss", 64, 16);
  const auto unused = b.add_section(".text.unused", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0, 0}), 4);
  b.add_section(".debug_info", SHT_PROGBITS, 0, words({0xdeadbeef}), 1);

  b.add_symbol("vector_add.k", SHN_ABS, 0, STB_LOCAL, STT_FILE);
  b.add_symbol("$x", text, 0, STB_LOCAL, STT_NOTYPE);
  const auto table = b.add_symbol("banner", rodata, 0, STB_LOCAL, STT_OBJECT, banner.size() + 1);
  const auto buffer = b.add_symbol("buffer", bss, 0, STB_LOCAL, STT_OBJECT, 64);
  const auto main = b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC, 32);
  const auto counter = b.add_symbol("counter", data, 0, STB_GLOBAL, STT_OBJECT, 16);
  b.add_symbol("unused_fn", unused, 0, STB_GLOBAL, STT_FUNC, 8);
  const auto helper = b.add_symbol("helper", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  const auto scale = b.add_symbol("scale_factor", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);

  b.add_relocations(text, Encoding::Rela,
                    {{0, 7, helper, 0},    // word address of the helper
                     {4, 4, table, 0},     // absolute address of the banner
                     {8, 3, buffer, 16},   // 20-bit address inside the buffer
                     {12, 6, counter, 4},  // halfword, word offset from the image base
                     {16, 9, main, 0x10},  // split field, word offset from the image base
                     {20, 4, scale, 0}});  // address supplied on the command line
  return b.build();
}

std::vector<std::uint8_t> runtime() {
  ObjectBuilder b;
  const auto text = b.add_section(".text.helper", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                  words({0x11000000, 0x22000000, 0x00000000, 0x7f000000}), 16);
  const auto consts = b.add_section(".rodata.helper", SHT_PROGBITS, SHF_ALLOC, words({0x3f800000, 0x40000000}), 8);
  const auto spare = b.add_section(".text.spare", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0, 0, 0, 0}), 4);
  b.add_symbol("runtime.k", SHN_ABS, 0, STB_LOCAL, STT_FILE);
  const auto constants = b.add_symbol("constants", consts, 0, STB_LOCAL, STT_OBJECT, 8);
  b.add_symbol("helper", text, 0, STB_GLOBAL, STT_FUNC, 16);
  b.add_symbol("spare", spare, 0, STB_WEAK, STT_FUNC, 16);
  b.add_relocations(text, Encoding::Crel, {{8, 4, constants, 4}, {12, 14, constants, 0}});
  return b.build();
}

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zyr-example-kernels OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!write(dir / "vector_add.o", vector_add()) || !write(dir / "runtime.o", runtime())) {
    std::fprintf(stderr, "cannot write the example objects to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
