// kernel-compile: its arguments and its flow. The flow compiles one kernel
// source through the toolchain and its cache, then reports the artifact's
// paths, the digest of its object and the object's defined symbols and
// relocation types. Nothing is printed until both the compile and the
// inspection of its object have succeeded, so a failed run prints no
// partial report. Symbol names come from the object and are printed with
// their unprintable characters escaped.
//
// The compiler flags are everything after the first "--", taken whole;
// --sdk falls back to the environment variable BRISEN_SDK_ENABLED.
#include "commands/kernel_compile.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <string_view>

#include "elf/toolchain.hpp"
#include "options.hpp"
#include "support/hex.hpp"
#include "support/printable_text.hpp"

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
  std::vector<std::string> defined;
  for (const std::string& symbol : summary->defined_symbols) defined.push_back(printable_text(symbol));
  fmt::print("defined={}\n", fmt::join(defined, ","));
  fmt::print("relocations=[{}]\n", fmt::join(summary->relocation_types, ", "));
  return {};
}

}  // namespace

CommandBuilder register_kernel_compile(CLI::App& app) {
  auto args = std::make_shared<KernelCompile>();
  app.description("Compile a tile kernel through the kernel cache (flags after --)");
  add_path(app, "SOURCE", args->source, "SOURCE")->required()->description("Kernel source file");
  add_path(app, "OUTPUT_DIRECTORY", args->output_directory, "OUTPUT_DIRECTORY")
      ->required()
      ->description("Output directory, created when a compilation runs");
  add_text(app, "--name", args->name, "NAME")->description("Kernel name (default: the file stem of SOURCE)");
  add_path(app, "--sdk", args->sdk, "SDK")
      ->envname("BRISEN_SDK_ENABLED")
      ->required()
      ->description("SDK directory holding bin/bric and bin/bri-objdump");
  return [args](std::vector<std::string> flags) {
    args->flags = std::move(flags);
    return Command(*args, run_kernel_compile);
  };
}

}  // namespace zyr::cli
