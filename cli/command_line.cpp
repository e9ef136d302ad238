// The command line of zyr-cli on CLI11.
//
// CLI11 parses the subcommands of the table (subcommands.cpp), whose units
// declare their arguments with the option kinds of options.hpp. This file
// adds what CLI11 lacks: every parse error maps to exit status 2 (followed
// by the terse help of help_text.hpp), no arguments print the help on
// standard error, a `help` subcommand, the arguments after the first "--" of a subcommand that takes them whole
// (argv is split there before parsing, since CLI11 would also take them
// before it), and "--NAME=VALUE" read as "--NAME VALUE" also when the value
// is empty, and refused for a switch (spell_out_equals_forms).
#include "command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "help_text.hpp"
#include "subcommands.hpp"
#include "support/standard_output.hpp"
#include "version.hpp"

namespace zyr::cli {
namespace {

// The subcommand the command line selected, or the program's app.
CLI::App& selected(CLI::App& app) {
  CLI::App* target = &app;
  for (CLI::App* s : app.get_subcommands()) target = s;
  return *target;
}

// Any value but "", "true" and "{}", which CLI11 takes as the bare switch.
constexpr const char* kRefusedSwitchValue = "refused";

// CLI11 reads "--NAME=" like "--NAME" with its value still to come, and lets
// a switch take "", "true" or "{}" after the "=". The arguments of `sub`,
// up to the first "--", are spelled out so that "=" means what it means in
// "--NAME=VALUE": "--NAME=" for an option that takes a value becomes
// "--NAME" "", so that the empty value meets the option's checks and value
// parser; "--SWITCH=VALUE" gets a value CLI11 always refuses, so that it is
// the usage error "SWITCH was given a disallowed flag override" at its own
// place in the parse, whatever the value. -h/--help keeps CLI11's reading.
//
// An argument that CLI11 will take as an option's value is left as it is,
// even when it looks like an option: CLI11 takes the values an option needs
// (one for every option here) from the arguments after it, whatever they
// look like, so "--tile --json=true" gives --tile the value "--json=true".
void spell_out_equals_forms(const CLI::App& sub, std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string name;
    std::string value;
    const CLI::Option* option = nullptr;
    bool attached = false;  // the argument holds a value of its own
    if (CLI::detail::split_long(args[i], name, value)) {
      option = sub.get_option_no_throw("--" + name);
      attached = args[i].find('=') != std::string::npos;
    } else if (CLI::detail::split_short(args[i], name, value)) {
      option = sub.get_option_no_throw("-" + name);
      attached = !value.empty();
    }
    if (option == nullptr || option == sub.get_help_ptr()) continue;
    if (option->get_expected_max() == 0) {
      if (attached) args[i] = "--" + name + "=" + kRefusedSwitchValue;
    } else if (!attached) {
      i += static_cast<std::size_t>(std::min(option->get_type_size_min(), option->get_items_expected_min()));
    } else if (value.empty()) {
      args[i].pop_back();
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(++i), std::string());
    }
  }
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
    print_help(app, stderr, HelpDetail::Described);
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
    spell_out_equals_forms(*named->app, args);
  }
  std::reverse(args.begin(), args.end());  // CLI11 consumes a reversed vector

  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // -h on a subcommand prints that subcommand's help.
    print_help(selected(app), stdout, HelpDetail::Described);
    return ParseExit{0};
  } catch (const CLI::CallForVersion& e) {
    if (std::fputs(e.what(), stdout) < 0 || std::fputc('\n', stdout) == EOF) note_standard_output_error(errno);
    return ParseExit{0};
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n\n", e.what());
    print_help(selected(app), stderr, HelpDetail::Terse);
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
    print_help(*target, stdout, HelpDetail::Described);
    return ParseExit{0};
  }

  for (const Declared& d : declared) {
    if (d.app->parsed()) return d.build(std::move(after_separator));
  }
  std::fputs("error: a subcommand is required\n\n", stderr);
  print_help(app, stderr, HelpDetail::Terse);
  return ParseExit{2};
}

}  // namespace zyr::cli
