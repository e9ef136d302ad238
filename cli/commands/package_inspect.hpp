// The arguments of
//
//   package-inspect PACKAGE [--bindings] [--tile TILE]
//
// as parsed into one record, and the registration that declares them
// (package_inspect.cpp, with the flow that runs them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command.hpp"

namespace zyr::cli {

struct PackageInspect {
  std::string package;
  bool bindings = false;
  std::optional<std::uint32_t> tile;
};

CommandBuilder register_package_inspect(CLI::App& app);

}  // namespace zyr::cli
