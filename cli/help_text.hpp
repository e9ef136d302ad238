// The help text of the program and of each subcommand, in two forms.
//
// Requested help (--help, -h, help SUBCOMMAND, no arguments) describes
// every subcommand and every argument in one line. The help printed after
// a usage error keeps its earlier layout, without those descriptions, so
// that the text of a usage error does not change with them.
#pragma once

#include <cstdio>

namespace CLI {
class App;
}  // namespace CLI

namespace zyr::cli {

enum class HelpDetail { Described, Terse };

// Prints the help of `app` (the program's or a subcommand's) to `to`.
void print_help(const CLI::App& app, std::FILE* to, HelpDetail detail);

}  // namespace zyr::cli
