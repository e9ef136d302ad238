// The option kinds the subcommand units declare their arguments with, on
// CLI11.
//
// CLI11 does the parsing; these add what it lacks: paths that must not be
// empty, values read by our own value parsers exactly once (the parsed value
// is stored, a refusal is the usage error "NAME: invalid value 'TEXT': WHY"),
// words that stand for an enum value, repeatable options that take one
// value per occurrence (allow_extra_args(false), or they would swallow the
// positionals after them) and switches that take no value.
//
// Every option stores into a field of the unit's argument record, which
// must outlive the parse.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace zyr::cli {

CLI::Option* add_path(CLI::App& app, const std::string& name, std::string& into, const std::string& value_name);
CLI::Option* add_paths(CLI::App& app, const std::string& name, std::vector<std::string>& into,
                       const std::string& value_name);
// A text taken as it is; `into` is set only when the option is given.
CLI::Option* add_text(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                      const std::string& value_name);
// An option without a value; "--NAME=VALUE" is refused (command_line.cpp).
CLI::Option* add_switch(CLI::App& app, const std::string& name, bool& into);
// PACKAGE BOOTLOADER CONFIGURATION: the files of load and host-run.
void add_application_files(CLI::App& app, std::string& package, std::string& bootloader, std::string& configuration);
// The device text of device-probe, load and host-run.
CLI::Option* add_device(CLI::App& app, std::string& into);
// Gives the arguments already declared on `app` their one-line help, by
// name ("--kind", "PROFILE"): for units whose options are declared in more
// than one place.
void describe(CLI::App& app, std::initializer_list<std::pair<const char*, const char*>> descriptions);

namespace detail {

// An option whose callback gets the option itself along with the value, to
// name it in a usage error; the option exists only once the callback has
// been given, so the callback reaches it through `self`.
template <typename Text, typename Callback>
CLI::Option* add_option_naming_itself(CLI::App& app, const std::string& name, Callback callback) {
  auto self = std::make_shared<const CLI::Option*>();
  CLI::Option* option =
      app.add_option_function<Text>(name, [self, callback](const Text& text) { callback(**self, text); });
  *self = option;
  return option;
}

// `parser` on one value: the value, or the usage error naming the option.
template <typename Parser>
auto parse_value(const CLI::Option& option, const Parser& parser, const std::string& text) {
  auto value = parser(text);
  if (!value) throw CLI::ValidationError(option.get_name(), fmt::format("invalid value '{}': {}", text, value.error()));
  return std::move(*value);
}

}  // namespace detail

// One value read by `parser` into `into` (a plain or an optional field).
template <typename Into, typename Parser>
CLI::Option* add_parsed(CLI::App& app, const std::string& name, Into& into, Parser parser,
                        const std::string& value_name) {
  return detail::add_option_naming_itself<std::string>(
             app, name,
             [&into, parser](const CLI::Option& option, const std::string& text) {
               into = detail::parse_value(option, parser, text);
             })
      ->type_name(value_name);
}

// One value per occurrence, each read by `parser` and appended to `into`
// in command-line order.
template <typename T, typename Parser>
CLI::Option* add_parsed_each(CLI::App& app, const std::string& name, std::vector<T>& into, Parser parser,
                             const std::string& value_name) {
  return detail::add_option_naming_itself<std::vector<std::string>>(
             app, name,
             [&into, parser](const CLI::Option& option, const std::vector<std::string>& texts) {
               for (const auto& text : texts) into.push_back(detail::parse_value(option, parser, text));
             })
      ->type_name(value_name)
      ->allow_extra_args(false);
}

// The words an enum option accepts, in the order the help lists them.
template <typename E>
using Words = std::vector<std::pair<std::string, E>>;

// One of `words`, stored as its enum value; `into` is a plain field (its
// value is the default the help shows) or an optional one (no default).
// The help and the usage error list the words as "{a,b,c}".
template <typename Into, typename E>
CLI::Option* add_choice(CLI::App& app, const std::string& name, Into& into, const Words<E>& words,
                        const std::string& value_name) {
  std::vector<std::string> names;
  for (const auto& [word, value] : words) names.push_back(word);
  const std::string choices = fmt::format("{{{}}}", fmt::join(names, ","));
  CLI::Option* option = detail::add_option_naming_itself<std::string>(
      app, name, [&into, words, choices](const CLI::Option& option, const std::string& text) {
        const auto chosen = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.first == text; });
        if (chosen == words.end()) throw CLI::ValidationError(option.get_name(), text + " not in " + choices);
        into = chosen->second;
      });
  option->type_name(value_name + ":" + choices);
  if constexpr (std::is_same_v<Into, E>) {
    const auto current = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.second == into; });
    if (current != words.end()) option->default_str(current->first);
  }
  return option;
}

}  // namespace zyr::cli
