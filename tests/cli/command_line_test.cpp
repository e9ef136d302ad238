// The command line as a user meets it: parsing into each subcommand's
// argument record, and exit statuses of the built program.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/host_run.hpp"
#include "commands/kernel_compile.hpp"
#include "commands/object_link.hpp"
#include "commands/profile_query.hpp"
#include "common/run_program.hpp"

namespace zyr::cli {
namespace {

std::variant<Command, ParseExit> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zyr-cli");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

template <typename T>
T parsed(std::vector<const char*> args) {
  auto r = parse(std::move(args));
  EXPECT_TRUE(std::holds_alternative<Command>(r));
  const T* record = std::get<Command>(r).args<T>();
  if (record == nullptr) throw std::logic_error("another subcommand was parsed");
  return *record;
}

int exit_status(std::vector<const char*> args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = parse(std::move(args));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return std::holds_alternative<ParseExit>(r) ? std::get<ParseExit>(r).status : -1;
}

TEST(CommandLine, ObjectLinkDefaultsAndRepeatedSymbols) {
  const auto a = parsed<ObjectLink>({"object-link", "a.o", "b.o", "-o", "out.bin", "--entry", "main", "--symbol",
                                     "x=0x10", "--symbol", "y=16", "c.o"});
  EXPECT_EQ(a.objects, (std::vector<std::string>{"a.o", "b.o", "c.o"}));
  EXPECT_EQ(a.base, 0x4c000u);
  EXPECT_EQ(a.entry, "main");
  ASSERT_EQ(a.symbol.size(), 2u);
  EXPECT_EQ(a.symbol[0], (std::pair<std::string, std::uint32_t>{"x", 16}));
  EXPECT_EQ(parsed<ObjectLink>({"object-link", "a.o", "-o", "o", "--entry", "e", "--base", "+311296"}).base, 0x4c000u);
}

TEST(CommandLine, KernelCompileTakesFlagsOnlyAfterSeparator) {
  const auto a = parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "--", "-O3", "--name", "x"});
  EXPECT_EQ(a.flags, (std::vector<std::string>{"-O3", "--name", "x"}));
  EXPECT_FALSE(a.name);
  EXPECT_EQ(exit_status({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "-O3"}), 2);
  EXPECT_EQ(parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/sdk", "--name", ""}).name, "");
}

TEST(CommandLine, ProfileQueryEnumsAndLists) {
  const auto a = parsed<ProfileQuery>({"profile-query", "p.bin", "--kind", "compute", "--group-by", "tile", "--tile",
                                       "3", "--tile", "3", "--limit", "0", "--json"});
  EXPECT_EQ(a.kind, profile::StepKind::Compute);
  EXPECT_EQ(a.group_by, profile::GroupBy::Tile);
  EXPECT_EQ(a.sort_by, profile::SortBy::PhaseCycles);
  EXPECT_EQ(a.tile, (std::vector<std::uint32_t>{3, 3}));
  EXPECT_EQ(a.limit, 0u);
  EXPECT_TRUE(a.json);
  const auto d = parsed<ProfileQuery>({"profile-query", "p.bin"});
  EXPECT_EQ(d.group_by, profile::GroupBy::Kernel);
  EXPECT_EQ(d.limit, 20u);
  EXPECT_FALSE(d.kind);
}

TEST(CommandLine, HostRunNamedPathsKeepCallOrder) {
  const auto a = parsed<HostRun>({"host-run", "p", "b", "c", "--input", "in=a=b", "first", "--output", "out=o",
                                  "second", "first"});
  EXPECT_EQ(a.calls, (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_EQ(a.input[0], (std::pair<std::string, std::string>{"in", "a=b"}));
  EXPECT_EQ(a.device, "/dev/zyr0");
}

TEST(CommandLine, UsageErrorsExitWithTwoAndHelpWithZero) {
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
    EXPECT_EQ(exit_status(args), 2) << (args.empty() ? "(none)" : args[0]);
  }
  EXPECT_EQ(exit_status({"--help"}), 0);
  EXPECT_EQ(exit_status({"-V"}), 0);
  EXPECT_EQ(exit_status({"help"}), 0);
  EXPECT_EQ(exit_status({"help", "load"}), 0);
  EXPECT_EQ(exit_status({"load", "-h"}), 0);
}

TEST(Program, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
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

TEST(Program, SdkComesFromTheEnvironmentWhenAbsent) {
  ::setenv("BRISEN_SDK_ENABLED", "/opt/sdk", 1);
  const auto a = parsed<KernelCompile>({"kernel-compile", "k.src", "out"});
  const auto b = parsed<KernelCompile>({"kernel-compile", "k.src", "out", "--sdk", "/cmd"});
  ::unsetenv("BRISEN_SDK_ENABLED");
  EXPECT_EQ(a.sdk, "/opt/sdk");
  EXPECT_EQ(b.sdk, "/cmd");
}

TEST(Program, LowerCaseJsonOnlySelectsJsonLogs) {
  // A missing object fails after logging is set up; the exit status and the
  // error chain do not depend on the log format.
  for (const char* format : {"JSON", "json"}) {
    const auto r = test::run_program({ZYR_CLI, "object-inspect", "/nonexistent/k.o"}, {{"ZYR_LOG_FORMAT", format}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: read /nonexistent/k.o\n\nCaused by:\n    No such file or directory (os error 2)\n");
  }
}

}  // namespace
}  // namespace zyr::cli
