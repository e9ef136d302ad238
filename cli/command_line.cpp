// The command line of zyr-cli on CLI11.
//
// CLI11 parses the subcommands of the table (subcommands.cpp), whose units
// declare their arguments with the option kinds of options.hpp. This file
// adds what CLI11 lacks: every parse error maps to exit status 2, no
// arguments print the help on standard error, a `help` subcommand, the
// arguments after the first "--" of a subcommand that takes them whole
// (argv is split there before parsing, since CLI11 would also take them
// before it).
#include "command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "subcommands.hpp"
#include "version.hpp"

namespace zyr::cli {
namespace {

// App::help() prints the selected subcommand's help instead once one was
// parsed, so the formatter is asked directly.
void print_help(CLI::App& app, std::FILE* to) {
  const std::string text = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  std::fwrite(text.data(), 1, text.size(), to);
}

// The subcommand the command line selected, or the program's app.
CLI::App& selected(CLI::App& app) {
  CLI::App* target = &app;
  for (CLI::App* s : app.get_subcommands()) target = s;
  return *target;
}

// A subcommand of the table with its CLI11 app and the builder its unit
// returned.
struct Declared {
  const Subcommand* row;
  CLI::App* app;
  CommandBuilder build;
};

}  // namespace

std::variant<Command, ParseExit> parse_command_line(int argc, const char* const* argv) {
  CLI::App app("Low-level Tarnwell ZYR tools", "zyr-cli");
  app.set_version_flag("-V,--version", std::string("zyr-cli ") + kVersion);
  app.require_subcommand(0, 1);
  std::vector<Declared> declared;
  for (const Subcommand& row : subcommands()) {
    CLI::App* sub = app.add_subcommand(row.name, "");
    declared.push_back({&row, sub, row.register_arguments(*sub)});
  }
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> help_topics;
  help->add_option("COMMAND", help_topics);

  if (argc <= 1) {
    print_help(app, stderr);
    return ParseExit{2};
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> after_separator;
  const auto named =
      std::find_if(declared.begin(), declared.end(), [&](const Declared& d) { return args.front() == d.row->name; });
  if (named != declared.end()) {
    if (named->row->takes_arguments_after_separator) {
      const auto separator = std::find(args.begin() + 1, args.end(), "--");
      if (separator != args.end()) {
        after_separator.assign(separator + 1, args.end());
        args.erase(separator, args.end());
      }
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 consumes a reversed vector

  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // -h on a subcommand prints that subcommand's help.
    print_help(selected(app), stdout);
    return ParseExit{0};
  } catch (const CLI::CallForVersion& e) {
    std::fputs(e.what(), stdout);
    std::fputc('\n', stdout);
    return ParseExit{0};
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n\n", e.what());
    print_help(selected(app), stderr);
    return ParseExit{2};
  }

  if (help->parsed()) {
    CLI::App* target = &app;
    for (const auto& topic : help_topics) {
      CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr) {
        std::fprintf(stderr, "error: unrecognized subcommand '%s'\n", topic.c_str());
        return ParseExit{2};
      }
      target = next;
    }
    print_help(*target, stdout);
    return ParseExit{0};
  }

  for (const Declared& d : declared) {
    if (d.app->parsed()) return d.build(std::move(after_separator));
  }
  std::fputs("error: a subcommand is required\n\n", stderr);
  print_help(app, stderr);
  return ParseExit{2};
}

}  // namespace zyr::cli
