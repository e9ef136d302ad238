// The table of subcommands, in the order the help lists them.
#pragma once

#include <span>

#include "command.hpp"

namespace zyr::cli {

std::span<const Subcommand> subcommands();

}  // namespace zyr::cli
