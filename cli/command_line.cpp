// The command line of zyr-cli on CLI11.
//
// CLI11 does the parsing; this file adds what it lacks: every parse error
// maps to exit status 2, no arguments print the help on standard error, a
// `help` subcommand, the trailing FLAGS of kernel-compile taken only after
// "--" (argv is split there before parsing), repeatable options that take
// one value per occurrence, non-empty paths, and the value parsers.
#include "command_line.hpp"

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

constexpr const char* kVersion = "0.1.0";

// A validator running one of our value parsers; the usage error names the
// option and the offending value.
template <typename Parser>
CLI::Validator parser_check(Parser parser) {
  return CLI::Validator(
      [parser](std::string& text) -> std::string {
        auto parsed = parser(text);
        if (parsed) return {};
        return fmt::format("invalid value '{}': {}", text, parsed.error());
      },
      "", "");
}

const CLI::Validator kNonEmptyPath(
    [](std::string& text) -> std::string { return text.empty() ? "a path must not be empty" : ""; }, "", "");

CLI::Option* add_path(CLI::App* app, const std::string& name, std::string& into, const std::string& value_name) {
  return app->add_option(name, into)->type_name(value_name)->check(kNonEmptyPath);
}

template <typename E>
CLI::Option* add_enum(CLI::App* app, const std::string& name, E& into, const std::vector<std::pair<std::string, E>>& words,
                      const std::string& value_name) {
  std::map<std::string, E> table(words.begin(), words.end());
  std::vector<std::string> names;
  for (const auto& [w, _] : words) names.push_back(w);
  return app
      ->add_option_function<std::string>(name, [&into, table](const std::string& w) { into = table.at(w); })
      ->type_name(value_name)
      ->check(CLI::IsMember(names));
}

const std::vector<std::pair<std::string, ProfileGroup>> kGroupWords = {{"kind", ProfileGroup::Kind},
                                                                        {"kernel", ProfileGroup::Kernel},
                                                                        {"operation", ProfileGroup::Operation},
                                                                        {"phase", ProfileGroup::Phase},
                                                                        {"tile", ProfileGroup::Tile}};
const std::vector<std::pair<std::string, ProfileSort>> kSortWords = {{"phase-cycles", ProfileSort::PhaseCycles},
                                                                      {"work-cycles", ProfileSort::WorkCycles},
                                                                      {"maximum-cycles", ProfileSort::MaximumCycles},
                                                                      {"samples", ProfileSort::Samples},
                                                                      {"name", ProfileSort::Name}};
const std::vector<std::pair<std::string, ProfileKind>> kKindWords = {{"compute", ProfileKind::Compute},
                                                                     {"exchange", ProfileKind::Exchange},
                                                                     {"synchronization", ProfileKind::Synchronization},
                                                                     {"idle", ProfileKind::Idle}};

// Registers every subcommand on app; the returned function builds the
// Arguments of whichever subcommand was parsed.
class Registry {
 public:
  explicit Registry(CLI::App& app) : app_(app) {}

  void register_all() {
    kernel_compile();
    object_inspect();
    object_link();
    package_inspect();
    profile_inspect();
    profile_query();
    device_probe();
    load();
    host_run();
  }

  std::optional<Command> parsed() const {
    for (const auto& [sub, build] : builders_) {
      if (sub->parsed()) return build();
    }
    return std::nullopt;
  }

  KernelCompile& kernel_compile_args() { return kc_; }

 private:
  CLI::App* sub(const std::string& name) { return app_.add_subcommand(name, ""); }

  void kernel_compile() {
    CLI::App* s = sub("kernel-compile");
    add_path(s, "SOURCE", kc_.source, "SOURCE")->required();
    add_path(s, "OUTPUT_DIRECTORY", kc_.output_directory, "OUTPUT_DIRECTORY")->required();
    s->add_option("--name", kc_name_)->type_name("NAME");
    add_path(s, "--sdk", kc_.sdk, "SDK")->envname("BRISEN_SDK_ENABLED")->required();
    builders_.emplace_back(s, [this] {
      KernelCompile a = kc_;
      if (name_given(kc_name_option_)) a.name = kc_name_;
      return Command(a);
    });
    kc_name_option_ = s->get_option("--name");
  }

  static bool name_given(const CLI::Option* o) { return o != nullptr && o->count() > 0; }

  void object_inspect() {
    CLI::App* s = sub("object-inspect");
    add_path(s, "OBJECT", oi_.object, "OBJECT")->required();
    builders_.emplace_back(s, [this] { return Command(oi_); });
  }

  void object_link() {
    CLI::App* s = sub("object-link");
    s->add_option("OBJECTS", ol_.objects)->type_name("OBJECTS")->required()->check(kNonEmptyPath);
    add_path(s, "-o,--output", ol_.output, "OUTPUT")->required();
    s->add_option("--base", ol_base_)->type_name("BASE")->default_str("0x4c000")->check(
        parser_check(parse_u32));
    s->add_option("--entry", ol_.entry)->type_name("ENTRY")->required();
    s->add_option("--symbol", ol_symbols_)
        ->type_name("SYMBOL")
        ->allow_extra_args(false)
        ->check(parser_check(parse_symbol));
    builders_.emplace_back(s, [this] {
      ObjectLink a = ol_;
      a.base = *parse_u32(ol_base_);
      for (const auto& text : ol_symbols_) a.symbol.push_back(*parse_symbol(text));
      return Command(a);
    });
  }

  void package_inspect() {
    CLI::App* s = sub("package-inspect");
    add_path(s, "PACKAGE", pi_.package, "PACKAGE")->required();
    s->add_flag("--bindings", pi_.bindings)->disable_flag_override();
    pi_tile_ = s->add_option("--tile", pi_tile_text_)->type_name("TILE")->check(
        parser_check(parse_decimal_u32));
    builders_.emplace_back(s, [this] {
      PackageInspect a = pi_;
      if (pi_tile_->count() > 0) a.tile = *parse_decimal_u32(pi_tile_text_);
      return Command(a);
    });
  }

  void profile_inspect() {
    CLI::App* s = sub("profile-inspect");
    add_path(s, "PROFILE", pin_.profile, "PROFILE")->required();
    builders_.emplace_back(s, [this] { return Command(pin_); });
  }

  void profile_query() {
    CLI::App* s = sub("profile-query");
    add_path(s, "PROFILE", pq_.profile, "PROFILE")->required();
    add_enum(s, "--group-by", pq_.group_by, kGroupWords, "GROUP_BY")->default_str("kernel");
    add_enum(s, "--sort-by", pq_.sort_by, kSortWords, "SORT_BY")->default_str("phase-cycles");
    add_enum(s, "--kind", pq_kind_, kKindWords, "KIND");
    pq_kind_option_ = s->get_option("--kind");
    pq_kernel_ = s->add_option("--kernel", pq_kernel_text_)->type_name("KERNEL");
    pq_operation_ = s->add_option("--operation-contains", pq_operation_text_)->type_name("OPERATION_CONTAINS");
    s->add_option("--tile", pq_tiles_)
        ->type_name("TILE")
        ->allow_extra_args(false)
        ->check(parser_check(parse_decimal_u32));
    s->add_option("--phase", pq_phases_)
        ->type_name("PHASE")
        ->allow_extra_args(false)
        ->check(parser_check(parse_decimal_u32));
    s->add_option("--limit", pq_limit_)->type_name("LIMIT")->default_str("20")->check(
        parser_check(parse_decimal_u64));
    s->add_flag("--json", pq_.json)->disable_flag_override();
    builders_.emplace_back(s, [this] {
      ProfileQuery a = pq_;
      if (pq_kind_option_->count() > 0) a.kind = pq_kind_;
      if (pq_kernel_->count() > 0) a.kernel = pq_kernel_text_;
      if (pq_operation_->count() > 0) a.operation_contains = pq_operation_text_;
      for (const auto& t : pq_tiles_) a.tile.push_back(*parse_decimal_u32(t));
      for (const auto& t : pq_phases_) a.phase.push_back(*parse_decimal_u32(t));
      a.limit = static_cast<std::size_t>(*parse_decimal_u64(pq_limit_));
      return Command(a);
    });
  }

  void device_probe() {
    CLI::App* s = sub("device-probe");
    s->add_option("--device", dp_.device)->type_name("DEVICE")->default_str("/dev/zyr0");
    builders_.emplace_back(s, [this] { return Command(dp_); });
  }

  void load() {
    CLI::App* s = sub("load");
    add_path(s, "PACKAGE", ld_.package, "PACKAGE")->required();
    add_path(s, "BOOTLOADER", ld_.bootloader, "BOOTLOADER")->required();
    add_path(s, "CONFIGURATION", ld_.configuration, "CONFIGURATION")->required();
    s->add_option("--final-mark", ld_final_mark_)->type_name("FINAL_MARK")->default_str("0")->check(
        parser_check(parse_decimal_u32));
    s->add_option("--device", ld_.device)->type_name("DEVICE")->default_str("/dev/zyr0");
    builders_.emplace_back(s, [this] {
      Load a = ld_;
      a.final_mark = *parse_decimal_u32(ld_final_mark_);
      return Command(a);
    });
  }

  void host_run() {
    CLI::App* s = sub("host-run");
    add_path(s, "PACKAGE", hr_.package, "PACKAGE")->required();
    add_path(s, "BOOTLOADER", hr_.bootloader, "BOOTLOADER")->required();
    add_path(s, "CONFIGURATION", hr_.configuration, "CONFIGURATION")->required();
    s->add_option("--device", hr_.device)->type_name("DEVICE")->default_str("/dev/zyr0");
    s->add_option("--input", hr_inputs_)
        ->type_name("INPUT")
        ->allow_extra_args(false)
        ->check(parser_check(parse_named_path));
    s->add_option("--output", hr_outputs_)
        ->type_name("OUTPUT")
        ->allow_extra_args(false)
        ->check(parser_check(parse_named_path));
    s->add_option("CALLS", hr_.calls)->type_name("CALLS")->required();
    builders_.emplace_back(s, [this] {
      HostRun a = hr_;
      for (const auto& t : hr_inputs_) a.input.push_back(*parse_named_path(t));
      for (const auto& t : hr_outputs_) a.output.push_back(*parse_named_path(t));
      return Command(a);
    });
  }

  CLI::App& app_;
  std::vector<std::pair<CLI::App*, std::function<Command()>>> builders_;

  KernelCompile kc_;
  std::string kc_name_;
  const CLI::Option* kc_name_option_ = nullptr;
  ObjectInspect oi_;
  ObjectLink ol_;
  std::string ol_base_ = "0x4c000";
  std::vector<std::string> ol_symbols_;
  PackageInspect pi_;
  std::string pi_tile_text_;
  CLI::Option* pi_tile_ = nullptr;
  ProfileInspect pin_;
  ProfileQuery pq_;
  ProfileKind pq_kind_ = ProfileKind::Compute;
  CLI::Option* pq_kind_option_ = nullptr;
  std::string pq_kernel_text_, pq_operation_text_;
  CLI::Option* pq_kernel_ = nullptr;
  CLI::Option* pq_operation_ = nullptr;
  std::vector<std::string> pq_tiles_, pq_phases_;
  std::string pq_limit_ = "20";
  DeviceProbe dp_;
  Load ld_;
  std::string ld_final_mark_ = "0";
  HostRun hr_;
  std::vector<std::string> hr_inputs_, hr_outputs_;
};

// App::help() prints the selected subcommand's help instead once one was
// parsed, so the formatter is asked directly.
void print_help(CLI::App& app, std::FILE* to) {
  const std::string text = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  std::fwrite(text.data(), 1, text.size(), to);
}

}  // namespace

std::variant<Arguments, ParseExit> parse_command_line(int argc, const char* const* argv) {
  CLI::App app("Low-level Tarnwell ZYR tools", "zyr-cli");
  app.set_version_flag("-V,--version", std::string("zyr-cli ") + kVersion);
  app.require_subcommand(0, 1);
  Registry registry(app);
  registry.register_all();
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> help_topics;
  help->add_option("COMMAND", help_topics);

  if (argc <= 1) {
    print_help(app, stderr);
    return ParseExit{2};
  }

  // Everything after the first "--" of kernel-compile is a compiler flag;
  // CLI11 would otherwise also accept flags before it.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> trailing;
  if (args.front() == "kernel-compile") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--") {
        trailing.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        args.resize(i);
        break;
      }
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 consumes a reversed vector

  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // -h on a subcommand prints that subcommand's help.
    CLI::App* target = &app;
    for (CLI::App* s : app.get_subcommands()) target = s;
    print_help(*target, stdout);
    return ParseExit{0};
  } catch (const CLI::CallForVersion& e) {
    std::fputs(e.what(), stdout);
    std::fputc('\n', stdout);
    return ParseExit{0};
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "error: %s\n\n", e.what());
    CLI::App* target = &app;
    for (CLI::App* s : app.get_subcommands()) target = s;
    print_help(*target, stderr);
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

  auto command = registry.parsed();
  if (!command) {
    std::fputs("error: a subcommand is required\n\n", stderr);
    print_help(app, stderr);
    return ParseExit{2};
  }
  if (auto* kc = std::get_if<KernelCompile>(&*command)) kc->flags = std::move(trailing);
  return Arguments{std::move(*command)};
}

}  // namespace zyr::cli
