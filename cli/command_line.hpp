// Parsing of argv into the Command of one subcommand, with CLI11.
#pragma once

#include <variant>

#include "command.hpp"

namespace zyr::cli {

// What parsing decided: run a command, or end now with the given status after
// the text has been printed (help and version on standard output with 0,
// usage errors on standard error with 2).
struct ParseExit {
  int status;
};

std::variant<Command, ParseExit> parse_command_line(int argc, const char* const* argv);

}  // namespace zyr::cli
