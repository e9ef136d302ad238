// The option kinds without a value parser: see options.hpp.
#include "options.hpp"

#include "device_backend.hpp"

namespace zyr::cli {
namespace {

// An empty return string tells CLI11 the value is accepted; otherwise the string is the usage
// error's reason. The one validator is shared by single and repeated path options.
const CLI::Validator kNonEmptyPath(
    [](std::string& text) -> std::string { return text.empty() ? "a path must not be empty" : ""; }, "", "");

}  // namespace

CLI::Option* add_path(CLI::App& app, const std::string& name, std::string& into, const std::string& value_name) {
  // The check runs on each value given, so an empty PATH is refused before it is stored in `into`.
  return app.add_option(name, into)->type_name(value_name)->check(kNonEmptyPath);
}

CLI::Option* add_paths(CLI::App& app, const std::string& name, std::vector<std::string>& into,
                       const std::string& value_name) {
  return app.add_option(name, into)->type_name(value_name)->check(kNonEmptyPath);
}

CLI::Option* add_text(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                      const std::string& value_name) {
  return app.add_option_function<std::string>(name, [&into](const std::string& text) { into = text; })
      ->type_name(value_name);
}

CLI::Option* add_switch(CLI::App& app, const std::string& name, bool& into) {
  // When the flag is present, CLI11 stores true in `into`; otherwise `into` keeps the value the
  // record gave it.
  return app.add_flag(name, into)->disable_flag_override();
}

void add_application_files(CLI::App& app, std::string& package, std::string& bootloader, std::string& configuration) {
  // All three are required positionals, so CLI11 fills them in declaration order: package, then
  // bootloader, then configuration.
  add_path(app, "PACKAGE", package, "PACKAGE")->required()->description("Application package to load");
  add_path(app, "BOOTLOADER", bootloader, "BOOTLOADER")
      ->required()
      ->description("Secondary bootloader ELF file, installed on every tile");
  add_path(app, "CONFIGURATION", configuration, "CONFIGURATION")
      ->required()
      ->description("Configuration image (ZYRCFG1) replayed before loading");
}

CLI::Option* add_device(CLI::App& app, std::string& into) {
  // The help shows kDefaultDevice as this option's default text.
  return app.add_option("--device", into)
      ->type_name("DEVICE")
      ->default_str(kDefaultDevice)
      ->description("Node path, or sim[:KEY=VALUE,...] for the simulated device");
}

void describe(CLI::App& app, std::initializer_list<std::pair<const char*, const char*>> descriptions) {
  // get_option throws when no option has that name, so each name must match an argument already
  // added to `app`.
  for (const auto& [name, text] : descriptions) app.get_option(name)->description(text);
}

}  // namespace zyr::cli
