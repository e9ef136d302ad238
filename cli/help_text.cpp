// The two forms of the help text (help_text.hpp) on CLI11's formatter. The
// terse form drops the descriptions the units give their subcommands and
// arguments, and keeps those CLI11 and the command line give their own:
// -h/--help, -V/--version, the `help` subcommand and the program's line.
#include "help_text.hpp"

#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "support/standard_output.hpp"

namespace zyr::cli {
namespace {

class TerseFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    return app->get_parent() == nullptr ? CLI::Formatter::make_description(app) : std::string();
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    if (sub->get_name() == "help") return CLI::Formatter::make_subcommand(sub);
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), "", get_column_width());
    return out.str();
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    const bool own = option->check_lname("help") || option->check_lname("version");
    return own ? option->get_description() : std::string();
  }
};

}  // namespace

void print_help(const CLI::App& app, std::FILE* to, HelpDetail detail) {
  // App::help() prints the selected subcommand's help instead once one was
  // parsed, so the formatter is asked directly.
  const CLI::Formatter described;
  const TerseFormatter terse;
  const CLI::Formatter& formatter = detail == HelpDetail::Terse ? terse : described;
  const std::string text = formatter.make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  if (std::fwrite(text.data(), 1, text.size(), to) != text.size() && to == stdout) note_standard_output_error(errno);
}

}  // namespace zyr::cli
