// package-inspect PACKAGE [--bindings] [--tile TILE]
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
