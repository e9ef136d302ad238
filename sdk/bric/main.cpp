// bric: the stand-in kernel compiler of the SDK.
//
//   bric --target zyr21 [-O<level>] [-g] [-f<option>] [-W<option>] SOURCE -o OUT.tbx
//
// It assembles the kernel source (sdk/README.md) into a tile ELF object,
// writes the metadata document beside it, and stores both in the .tbx
// program OUT. A source error is reported as "SOURCE:LINE: message" on
// standard error with exit status 1; a bad command line exits with 2.
// Nothing is written to OUT unless the compile succeeded.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/kernel_object.hpp"
#include "common/kernel_source.hpp"
#include "common/tbx.hpp"
#include "support/files.hpp"

namespace {

constexpr std::string_view kTarget = "zyr21";
constexpr std::string_view kUsage =
    "usage: bric --target zyr21 [-O<level>] [-g] [-f<option>] [-W<option>] SOURCE -o OUT\n";

int usage_error(const std::string& message) {
  fmt::print(stderr, "bric: {}\n{}", message, kUsage);
  return 2;
}

bool known_optimization(std::string_view flag) {
  for (std::string_view level : {"-O", "-O0", "-O1", "-O2", "-O3", "-Os", "-Oz"}) {
    if (flag == level) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> target, source, output;
  std::string optimization = "-O0";  // what the compiler does when told nothing
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (arg == "--target") {
      target = value();
      if (!target) return usage_error("--target needs a value");
    } else if (arg.starts_with("--target=")) {
      target = std::string(arg.substr(9));
    } else if (arg == "-o") {
      output = value();
      if (!output) return usage_error("-o needs a value");
    } else if (arg.starts_with("-O")) {
      if (!known_optimization(arg)) return usage_error(fmt::format("unknown optimisation level '{}'", arg));
      optimization = arg;
    } else if (arg == "-g" || (arg.size() > 2 && (arg.starts_with("-f") || arg.starts_with("-W")))) {
      options.emplace_back(arg);
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error(fmt::format("unknown option '{}'", arg));
    } else if (source) {
      return usage_error(fmt::format("more than one source file ('{}' and '{}')", *source, arg));
    } else {
      source = std::string(arg);
    }
  }
  if (!target) return usage_error("no target given (--target zyr21)");
  if (*target != kTarget)
    return usage_error(fmt::format("unsupported target '{}' (this compiler targets zyr21)", *target));
  if (!source) return usage_error("no source file given");
  if (!output) return usage_error("no output file given (-o OUT)");

  auto text = zyr::read_file(*source);
  if (!text) {
    fmt::print(stderr, "bric: cannot read {}: {}\n", *source, text.error().message());
    return 1;
  }
  const std::filesystem::path source_path(*source);
  const std::string file_name = source_path.filename().string();
  auto module = zyr::sdk::assemble_kernel(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                                          source_path.stem().string());
  if (!module) {
    fmt::print(stderr, "{}:{}: {}\n", *source, module.error().line, module.error().message);
    return 1;
  }

  options.insert(options.begin(), optimization);
  const std::vector<std::uint8_t> object = zyr::sdk::build_kernel_object(*module, file_name);
  const std::string metadata = zyr::sdk::build_kernel_metadata(*module, kTarget, file_name, options);
  const std::vector<std::uint8_t> program = zyr::sdk::encode_tbx(kTarget, object, metadata);
  if (auto written = zyr::write_file(*output, program); !written) {
    fmt::print(stderr, "bric: cannot write {}: {}\n", *output, written.error().message());
    return 1;
  }
  return 0;
}
