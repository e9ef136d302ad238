// The kernel-compile flow: compile one kernel source through the toolchain
// and its cache, then report the artifact's paths, the digest of its object
// and the object's defined symbols and relocation types. Nothing is printed
// until both the compile and the inspection of its object have succeeded, so
// a failed run prints no partial report.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "elf/toolchain.hpp"
#include "flows.hpp"
#include "support/hex.hpp"

namespace zyr::cli {
namespace {

// The final component of `path` without its last extension: everything up to
// the last "." that is not the first character. "." and ".." components, a
// trailing "/" or an empty path leave no file name, and so an empty stem.
std::string file_stem(const std::string& path) {
  std::string_view rest = path;
  std::string_view name;
  while (!rest.empty()) {
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    if (last.empty() || last == ".") continue;  // "a//b", "a/./", "a/"
    if (last != "..") name = last;
    break;
  }
  if (name.empty() || name == "..") return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace

Result<void> run_kernel_compile(const KernelCompile& args) {
  const std::string name = args.name ? *args.name : elf::display_path(file_stem(args.source));
  const elf::Toolchain toolchain = elf::Toolchain::from_sdk(args.sdk);

  auto artifact = toolchain.compile(args.source, args.output_directory, name, args.flags);
  if (!artifact) return std::unexpected(artifact.error().to_error());
  auto summary = artifact->inspect();
  if (!summary) return std::unexpected(summary.error().to_error());

  // Taken before the first line so that a failure cannot leave half a report.
  auto digest = artifact->digest();
  if (!digest) return std::unexpected(digest.error().to_error());

  fmt::print("object={}\n", elf::display_path(artifact->object));
  fmt::print("metadata={}\n", elf::display_path(artifact->metadata));
  fmt::print("sha256={}\n", hex_encode(*digest));
  fmt::print("defined={}\n", fmt::join(summary->defined_symbols, ","));
  fmt::print("relocations=[{}]\n", fmt::join(summary->relocation_types, ", "));
  return {};
}

}  // namespace zyr::cli
