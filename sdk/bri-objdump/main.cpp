// bri-objdump: the stand-in object tool of the SDK.
//
//   bri-objdump extract zyr21 PROGRAM.tbx    the tile ELF object, on standard output
//   bri-objdump metadata zyr21 PROGRAM.tbx   the metadata JSON document, on standard output
//
// The program must be a .tbx container (sdk/common/tbx.hpp) compiled for the
// target named. Errors go to standard error with exit status 1; a bad
// command line exits with 2.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/tbx.hpp"
#include "support/files.hpp"

namespace {

constexpr std::string_view kUsage = "usage: bri-objdump extract|metadata TARGET PROGRAM.tbx\n";

bool write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (argc != 4) {
    fmt::print(stderr, "bri-objdump: expected a command, a target and a program\n{}", kUsage);
    return 2;
  }
  const std::string_view command = argv[1], target = argv[2], path = argv[3];
  if (command != "extract" && command != "metadata") {
    fmt::print(stderr, "bri-objdump: unknown command '{}'\n{}", command, kUsage);
    return 2;
  }

  auto bytes = zyr::read_file(std::string(path));
  if (!bytes) {
    fmt::print(stderr, "bri-objdump: cannot read {}: {}\n", path, bytes.error().message());
    return 1;
  }
  auto program = zyr::sdk::decode_tbx(*bytes);
  if (!program) {
    fmt::print(stderr, "bri-objdump: {}: {}\n", path, program.error());
    return 1;
  }
  if (program->target != target) {
    fmt::print(stderr, "bri-objdump: {}: compiled for {}, not {}\n", path, program->target, target);
    return 1;
  }
  const bool written = command == "extract" ? write_all(program->object.data(), program->object.size())
                                            : write_all(program->metadata.data(), program->metadata.size());
  if (!written) {
    fmt::print(stderr, "bri-objdump: cannot write to standard output: {}\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
