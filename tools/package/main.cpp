// zyr-package: writes application packages and the device files around
// them.
//
//   zyr-package build MANIFEST -o PACKAGE
//   zyr-package bootloader IMAGE -o BOOTLOADER.elf [--elf64] [--big-endian]
//   zyr-package config -o CONFIG [--write OFFSET=VALUE]...
//
// Each subcommand is a thin shell over zyr_package_writer; see README.md.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>

#include "contract/tile_memory.hpp"
#include "package/device_images.hpp"
#include "package/package_manifest.hpp"
#include "support/files.hpp"
#include "support/output_file.hpp"

namespace {

using namespace zyr;
using namespace zyr::package_writer;

// Accepts a plain decimal number or one with a lowercase "0x" prefix read as hex. For example,
// "0x10" gives 16, while "0X10", "-1", "16k" and "4294967296" give nothing, because from_chars
// must consume every character and the value must fit in 32 bits.
std::optional<std::uint32_t> parse_number(std::string_view s) {
  const bool hex = s.starts_with("0x");
  if (hex) s.remove_prefix(2);
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, hex ? 16 : 10);
  // The empty check covers a bare "0x", which leaves no digits once the prefix is removed; the
  // pointer check rejects strings with trailing characters.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A manifest error is passed on as it is, since package_from_manifest already adds the manifest
// path as context; write_package then writes the result to `output`.
Result<void> run_build(const std::string& manifest, const std::string& output) {
  auto package = package_from_manifest(manifest);
  if (!package) return std::unexpected(package.error());
  return write_package(*package, output);
}

Result<void> run_bootloader(const std::string& image, const std::string& output, ElfShape shape) {
  auto bytes = read_file(image);
  if (!bytes) return std::unexpected(bytes.error().context("read " + image));
  // The whole input file becomes the single PT_LOAD segment at the bootloader address, with word
  // size and byte order taken from the --elf64 and --big-endian flags.
  auto w = write_file_atomically(output, bootloader_elf(*bytes, shape));
  if (!w) return std::unexpected(w.error().context("write " + output));
  return {};
}

Result<void> run_config(const std::vector<std::string>& writes, const std::string& output) {
  std::vector<package::DeviceConfigWrite> records;
  for (const auto& w : writes) {
    const auto eq = w.find('=');
    // Splits at the first '=', so in "0x10=0x20=3" the value part "0x20=3" fails to parse; without
    // any '=' both halves count as missing and the same error is reported.
    const auto offset = eq == std::string::npos ? std::nullopt : parse_number(std::string_view(w).substr(0, eq));
    const auto value = eq == std::string::npos ? std::nullopt : parse_number(std::string_view(w).substr(eq + 1));
    if (!offset || !value) return std::unexpected(Error(fmt::format("expected OFFSET=VALUE, got \"{}\"", w)));
    // Records keep command-line order; with no --write at all, an image with zero records is still
    // written.
    records.push_back({*offset, *value});
  }
  auto r = write_file_atomically(output, configuration_image(records));
  if (!r) return std::unexpected(r.error().context("write " + output));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Writes ZYR application packages, bootloader ELF files and configuration images", "zyr-package");
  // Exactly one subcommand must be given, so after a successful parse one of the three is chosen
  // and the final else below can only be config.
  app.require_subcommand(1);

  // One `output` variable serves all three subcommands; only the chosen subcommand fills it.
  std::string manifest, output, image;
  auto* build = app.add_subcommand("build", "Write a package from a JSON manifest");
  build->add_option("MANIFEST", manifest)->required();
  build->add_option("-o,--output", output)->required();

  ElfShape shape;
  auto* boot = app.add_subcommand(
      "bootloader", fmt::format("Write a bootloader ELF with IMAGE loaded at 0x{:x}", contract::kBootloaderAddress));
  boot->add_option("IMAGE", image)->required();
  boot->add_option("-o,--output", output)->required();
  boot->add_flag("--elf64", shape.elf64);
  boot->add_flag("--big-endian", shape.big_endian);

  std::vector<std::string> writes;
  auto* config = app.add_subcommand("config", "Write a configuration image of register writes");
  config->add_option("-o,--output", output)->required();
  // Each --write takes a single value, so several writes repeat the flag instead of listing values
  // after one --write.
  config->add_option("--write", writes, "OFFSET=VALUE (decimal or 0x hex), repeatable")->allow_extra_args(false);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help text or the parse error; a help request returns 0 and stays a
    // success, while usage errors become exit code 2, which keeps them apart from 1 for a failed
    // run.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // A default-constructed Result<void> holds success and is overwritten by whichever subcommand
  // runs.
  Result<void> result;
  if (*build)
    result = run_build(manifest, output);
  else if (*boot)
    result = run_bootloader(image, output, shape);
  else
    result = run_config(writes, output);
  if (!result) {
    std::fputs((render_error(result.error()) + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}
