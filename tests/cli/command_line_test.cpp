// The command line as a user meets it: parsing into each subcommand's
// argument record, and exit statuses of the built program.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/host_run.hpp"
#include "commands/kernel_compile.hpp"
#include "commands/object_link.hpp"
#include "commands/profile_query.hpp"
#include "common/run_program.hpp"
#include "subcommands.hpp"

namespace zyr::cli {
namespace {

// Prepends a program name, because parse_command_line reads argv the way main receives it, with
// the program in argv[0]; the tests list only the user's arguments.
std::variant<Command, ParseExit> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zyr-cli");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

template <typename T>
T parsed(std::vector<const char*> args) {
  // If parsing ends in ParseExit, the EXPECT fails and std::get then throws, which ends the test.
  auto r = parse(std::move(args));
  EXPECT_TRUE(std::holds_alternative<Command>(r));
  const T* record = std::get<Command>(r).args<T>();
  // args<T>() gives null when a different subcommand was parsed; throwing here makes the test fail
  // instead of dereferencing null.
  if (record == nullptr) throw std::logic_error("another subcommand was parsed");
  return *record;
}

// The exit status and the first line of standard error.
std::pair<int, std::string> usage_error(std::vector<const char*> args) {
  // Standard output is captured as well, so that help printed during the parse stays out of the
  // test log; it is read and dropped below, and each capture is ended before the next one begins.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = parse(std::move(args));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // -1 stands for a parse that succeeded; no expected status equals it, so tests that expect 0 or
  // 2 fail on it.
  const int status = std::holds_alternative<ParseExit>(r) ? std::get<ParseExit>(r).status : -1;
  // Keeps only the error line, not the usage text after it; if there is no newline, find gives
  // npos and the whole text is kept.
  return {status, err.substr(0, err.find('\n'))};
}

int exit_status(std::vector<const char*> args) { return usage_error(std::move(args)).first; }

TEST(CommandLine, ObjectLinkDefaultsAndRepeatedSymbols) {
  // Positionals and options interleave: "c.o", which comes after the --symbol pairs, still lands
  // in `objects`, in order.
  const auto a = parsed<ObjectLink>({"object-link", "a.o", "b.o", "-o", "out.bin", "--entry", "main", "--symbol",
                                     "x=0x10", "--symbol", "y=16", "c.o"});
  EXPECT_EQ(a.objects, (std::vector<std::string>{"a.o", "b.o", "c.o"}));
  // `--base` was not given, so the default applies.
  EXPECT_EQ(a.base, 0x4c000u);
  EXPECT_EQ(a.entry, "main");
  ASSERT_EQ(a.symbol.size(), 2u);
  EXPECT_EQ(a.symbol[0], (std::pair<std::string, std::uint32_t>{"x", 16}));
  // A leading '+' is accepted: +311296 is 0x4c000.
  EXPECT_EQ(parsed<ObjectLink>({"object-link", "a.o", "-o", "o", "--entry", "e", "--base", "+311296"}).base, 0x4c000u);
}

TEST(CommandLine, KernelCompileTakesFlagsOnlyAfterSeparator) {
  // After "--", "--name" and "x" are flags for the compiler, not this command's --name option,
  // which is why `name` stays unset below.
  const auto a = parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "--", "-O3", "--name", "x"});
  EXPECT_EQ(a.flags, (std::vector<std::string>{"-O3", "--name", "x"}));
  EXPECT_FALSE(a.name);
  // Without the separator, "-O3" is an unknown option and a usage error.
  EXPECT_EQ(exit_status({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "-O3"}), 2);
  // An empty value still sets `name`, which is distinct from leaving it unset.
  EXPECT_EQ(parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "--name", ""}).name, "");
}

TEST(CommandLine, ProfileQueryEnumsAndLists) {
  const auto a = parsed<ProfileQuery>({"profile-query", "p.bin", "--kind", "compute", "--group-by", "tile", "--tile",
                                       "3", "--tile", "3", "--limit", "0", "--json"});
  EXPECT_EQ(a.kind, profile::StepKind::Compute);
  EXPECT_EQ(a.group_by, profile::GroupBy::Tile);
  EXPECT_EQ(a.sort_by, profile::SortBy::PhaseCycles);
  // Repeated --tile values are kept as given, duplicates included; `--limit 0` stays 0 and is not
  // replaced by the default of 20.
  EXPECT_EQ(a.tile, (std::vector<std::uint32_t>{3, 3}));
  EXPECT_EQ(a.limit, 0u);
  EXPECT_TRUE(a.json);
  const auto d = parsed<ProfileQuery>({"profile-query", "p.bin"});
  EXPECT_EQ(d.group_by, profile::GroupBy::Kernel);
  EXPECT_EQ(d.limit, 20u);
  // `kind` is optional and stays unset when absent, rather than taking a default kind.
  EXPECT_FALSE(d.kind);
}

TEST(CommandLine, HostRunNamedPathsKeepCallOrder) {
  const auto a = parsed<HostRun>(
      {"host-run", "p", "b", "c", "--input", "in=a=b", "first", "--output", "out=o", "second", "first"});
  EXPECT_EQ(a.calls, (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_EQ(a.input[0], (std::pair<std::string, std::string>{"in", "a=b"}));
  EXPECT_EQ(a.device, "/dev/zyr0");
}

TEST(CommandLine, UsageErrorsExitWithTwoAndHelpWithZero) {
  // Missing arguments, an empty path, an unknown subcommand, an upper-case "0X", a symbol with no
  // '=', enum text in the wrong case, hex given to --limit, 2^32 given to --final-mark, host-run
  // with no calls, an empty input name, a value given to a switch, and kernel-compile with no
  // --sdk all exit with status 2.
  const std::vector<std::vector<const char*>> usage_errors = {
      {},
      {"no-such-command"},
      {"object-inspect"},
      {"object-inspect", ""},
      {"object-link", "a.o", "-o", "o", "--entry", "e", "--base", "0X4c000"},
      {"object-link", "a.o", "-o", "o", "--entry", "e", "--symbol", "novalue"},
      {"profile-query", "p", "--kind", "Compute"},
      {"profile-query", "p", "--limit", "0x10"},
      {"load", "p", "b", "c", "--final-mark", "4294967296"},
      {"host-run", "p", "b", "c"},
      {"host-run", "p", "b", "c", "--input", "=x", "call"},
      {"package-inspect", "p", "--bindings=yes"},
      {"kernel-compile", "s", "o"},
  };
  for (const auto& args : usage_errors) {
    // Streams the subcommand so a failing case can be told apart, or "(none)" for the empty list.
    EXPECT_EQ(exit_status(args), 2) << (args.empty() ? "(none)" : args[0]);
  }
  // Every way of asking for help or the version exits with 0: top-level flags, `help`, `help SUB`
  // and `SUB -h`.
  EXPECT_EQ(exit_status({"--help"}), 0);
  EXPECT_EQ(exit_status({"-V"}), 0);
  EXPECT_EQ(exit_status({"help"}), 0);
  EXPECT_EQ(exit_status({"help", "load"}), 0);
  EXPECT_EQ(exit_status({"load", "-h"}), 0);
}

TEST(CommandLine, EmptyValueAfterEqualsReachesTheValueParser) {
  // Each case gives an option an empty value with '=' and expects that option's own value parser
  // to report it, not a generic missing-argument error.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"object-link", "a.o", "-o", "o", "--entry", "e", "--base="},
       "error: --base: invalid value '': cannot parse integer from empty string"},
      {{"object-link", "a.o", "-o", "o", "--entry", "e", "--symbol="},
       "error: --symbol: invalid value '': expected NAME=ADDRESS"},
      {{"object-link", "a.o", "--output=", "--entry", "e"}, "error: --output: a path must not be empty"},
      {{"package-inspect", "p", "--tile="}, "error: --tile: invalid value '': cannot parse integer from empty string"},
      {{"profile-query", "p", "--limit="}, "error: --limit: invalid value '': cannot parse integer from empty string"},
      {{"profile-query", "p", "--tile=", "--tile", "x"},
       "error: --tile: invalid value '': cannot parse integer from empty string"},
      {{"profile-query", "p", "--kind="}, "error: --kind:  not in {compute,exchange,synchronization,idle}"},
      {{"load", "p", "b", "c", "--final-mark="},
       "error: --final-mark: invalid value '': cannot parse integer from empty string"},
      {{"host-run", "p", "b", "c", "--input=", "call"}, "error: --input: invalid value '': expected NAME=PATH"},
      // An option takes the argument after it as its value whatever it
      // looks like; such an argument is not read as an option.
      {{"package-inspect", "p", "--tile", "--bindings=yes"},
       "error: --tile: invalid value '--bindings=yes': invalid digit found in string"},
      {{"object-link", "a.o", "-o", "o", "--entry", "e", "--symbol", "--base="},
       "error: --symbol: invalid value '--base=': cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    // Expects both status 2 and the exact first line; the last argument is streamed to identify
    // the case.
    EXPECT_EQ(usage_error(c.args), (std::pair<int, std::string>{2, c.error})) << c.args.back();
  }
  // "=" with an empty text is the empty text, as a separate argument is.
  EXPECT_EQ(parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "--name="}).name, "");
  EXPECT_EQ(parsed<ProfileQuery>({"profile-query", "p", "--kernel="}).kernel, "");
}

TEST(CommandLine, SwitchGivenAValueIsAUsageError) {
  // A switch given any value through '=', even an empty one or "false", is rejected, including
  // before the positional.
  const std::vector<std::vector<const char*>> cases = {
      {"profile-query", "p", "--json=true"},  {"profile-query", "p", "--json="},    {"profile-query", "p", "--json={}"},
      {"profile-query", "p", "--json=false"}, {"profile-query", "--json=yes", "p"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(usage_error(args), (std::pair<int, std::string>{2, "error: json was given a disallowed flag override"}))
        << args[1] << ' ' << args[2];
  }
  // The same rule holds for `--bindings` on package-inspect.
  for (const char* bindings : {"--bindings=yes", "--bindings=true", "--bindings="}) {
    EXPECT_EQ(usage_error({"package-inspect", "p", bindings}),
              (std::pair<int, std::string>{2, "error: bindings was given a disallowed flag override"}))
        << bindings;
  }
  // After "--" the text is a call name, not a switch.
  EXPECT_EQ(parsed<HostRun>({"host-run", "p", "b", "c", "--", "--json=true"}).calls,
            (std::vector<std::string>{"--json=true"}));
}

TEST(Program, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
  // ZYR_CLI is the path to the built program; with no arguments its help goes to standard error,
  // with status 2 and nothing on standard output.
  const auto r = test::run_program({ZYR_CLI});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("kernel-compile"), std::string::npos);
}

TEST(Program, VersionAndHelp) {
  const auto v = test::run_program({ZYR_CLI, "--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "zyr-cli 0.1.0\n");
  const auto h = test::run_program({ZYR_CLI, "help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("Low-level Tarnwell ZYR tools"), std::string::npos);
}

// The entries of a help text (subcommands, positionals, options: lines that
// begin with two spaces and a name) that have no description, either after
// the name on the same line or on the continuation line below it.
std::vector<std::string> entries_without_description(const std::string& help) {
  // An entry counts as described in two cases. In the first, column 29 is a space and some
  // non-space text comes at or after column 30. In the second, the next line's first non-space is
  // exactly at column 30, as when the name runs past the column.
  constexpr std::size_t kColumn = 30;  // where CLI11 starts the descriptions
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> bare;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Skips headings and lines indented more deeply; only lines that start with exactly two spaces
    // and a name are entries.
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    const bool same_line =
        line.size() > kColumn && line.find_first_not_of(' ', kColumn) != std::string::npos && line[kColumn - 1] == ' ';
    const bool next_line =
        i + 1 < lines.size() && lines[i + 1].size() > kColumn && lines[i + 1].find_first_not_of(' ') == kColumn;
    if (!same_line && !next_line) bare.push_back(line);
  }
  return bare;
}

TEST(Program, HelpDescribesEverySubcommandAndArgument) {
  // Top-level help both ways, then each subcommand as both `help NAME` and `NAME --help`.
  std::vector<std::vector<std::string>> requests = {{"--help"}, {"help"}};
  for (const Subcommand& row : subcommands()) {
    requests.push_back({"help", row.name});
    requests.push_back({row.name, "--help"});
  }
  for (auto request : requests) {
    request.insert(request.begin(), ZYR_CLI);
    const auto r = test::run_program(request);
    EXPECT_EQ(r.status, 0) << request[1];
    // Streams the request's first and last words so a failing request can be identified.
    EXPECT_EQ(entries_without_description(r.out), std::vector<std::string>{}) << request[1] << ' ' << request.back();
  }
  // Without arguments the help goes to standard error, described as well.
  const auto none = test::run_program({ZYR_CLI});
  EXPECT_NE(none.err.find("host-run"), std::string::npos);
  EXPECT_EQ(entries_without_description(none.err), std::vector<std::string>{});
}

TEST(Program, UsageErrorsKeepTheirTerseHelp) {
  // After a usage error the help keeps its layout without descriptions, so
  // the text of a usage error stays what it was.
  const auto r = test::run_program({ZYR_CLI, "load", "p", "b", "c", "--final-mark", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Only `-h,--help` has a description here; the other entries are exactly the bare lines that
  // entries_without_description would report.
  EXPECT_EQ(r.err,
            "error: --final-mark: invalid value 'x': invalid digit found in string\n\n"
            "Usage: load [OPTIONS] PACKAGE BOOTLOADER CONFIGURATION\n\n"
            "Positionals:\n"
            "  PACKAGE PACKAGE REQUIRED    \n"
            "  BOOTLOADER BOOTLOADER REQUIRED\n"
            "  CONFIGURATION CONFIGURATION REQUIRED\n\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --final-mark FINAL_MARK=0   \n"
            "  --device DEVICE=/dev/zyr0   \n\n");
  const auto top = test::run_program({ZYR_CLI, "no-such-command"});
  EXPECT_EQ(top.status, 2);
  // An unknown command shows the top-level list, again with `load` undescribed and `help`
  // described.
  EXPECT_NE(top.err.find("  load                        \n"), std::string::npos);
  EXPECT_NE(top.err.find("  help                        Print this message"), std::string::npos);
}

TEST(Program, SdkComesFromTheEnvironmentWhenAbsent) {
  ::setenv("BRISEN_SDK_ENABLED", "/opt/sdk", 1);
  const auto a = parsed<KernelCompile>({"kernel-compile", "k.src", "out"});
  const auto b = parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/cmd"});
  ::unsetenv("BRISEN_SDK_ENABLED");
  // The environment fills `--sdk` only when it is absent; an explicit value wins.
  EXPECT_EQ(a.sdk, "/opt/sdk");
  EXPECT_EQ(b.sdk, "/cmd");
}

TEST(Program, LowerCaseJsonOnlySelectsJsonLogs) {
  // A missing object fails after logging is set up; the exit status and the
  // error chain do not depend on the log format.
  for (const char* format : {"JSON", "json"}) {
    // The second argument sets environment variables for the child; status 1 marks a failure after
    // parsing, as opposed to the 2 of a usage error.
    const auto r = test::run_program({ZYR_CLI, "object-inspect", "/nonexistent/k.o"}, {{"ZYR_LOG_FORMAT", format}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: read /nonexistent/k.o\n\nCaused by:\n    No such file or directory (os error 2)\n");
  }
}

}  // namespace
}  // namespace zyr::cli
