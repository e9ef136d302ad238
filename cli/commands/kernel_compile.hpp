// The arguments of
//
//   kernel-compile SOURCE OUTPUT_DIRECTORY [--name NAME] --sdk SDK [-- FLAGS...]
//
// as parsed into one record, and the registration that declares them
// (kernel_compile.cpp, with the flow that runs them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.hpp"

namespace zyr::cli {

struct KernelCompile {
  std::string source;
  std::string output_directory;
  std::optional<std::string> name;
  std::string sdk;                 // --sdk, or the environment's BRISEN_SDK_ENABLED
  std::vector<std::string> flags;  // everything after the first "--"
};

CommandBuilder register_kernel_compile(CLI::App& app);

}  // namespace zyr::cli
