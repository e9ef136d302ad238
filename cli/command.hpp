// What a subcommand unit (commands/) gives the command line.
//
// A unit declares its arguments on the subcommand's CLI11 app, storing them
// in a record of its own, and returns a CommandBuilder. After a parse that
// selected the subcommand, the builder makes the Command: the record and
// the unit's flow, which main() runs. The table of units is subcommands.cpp.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace zyr::cli {

class Command {
 public:
  // A flow prints its report lines on standard output and returns the error
  // that ends it.
  template <typename Args>
  Command(Args args, Result<void> (*flow)(const Args&))
      : args_(std::move(args)), run_([flow](const std::any& a) { return flow(std::any_cast<const Args&>(a)); }) {}

  Result<void> run() const { return run_(args_); }

  // The parsed record, or null when the command is another subcommand's.
  template <typename Args>
  const Args* args() const noexcept {
    return std::any_cast<Args>(&args_);
  }

 private:
  std::any args_;
  std::function<Result<void>(const std::any&)> run_;
};

// Makes the parsed command; `after_separator` holds the arguments after the
// first "--" for a subcommand that takes them, and is empty otherwise.
using CommandBuilder = std::function<Command(std::vector<std::string> after_separator)>;

// The builder of a unit whose arguments all come from the parse: the
// command is the record as parsed, run by `flow`.
template <typename Args>
CommandBuilder build_from(std::shared_ptr<Args> args, Result<void> (*flow)(const Args&)) {
  return [args, flow](std::vector<std::string>) { return Command(*args, flow); };
}

// One row of the subcommand table.
struct Subcommand {
  const char* name;
  // Declares the subcommand's arguments on its own app (register_X of the unit).
  CommandBuilder (*register_arguments)(CLI::App& app);
  // Whether everything after the first "--" goes to the builder unparsed
  // (CLI11 would also take those arguments before the "--").
  bool takes_arguments_after_separator = false;
};

}  // namespace zyr::cli
