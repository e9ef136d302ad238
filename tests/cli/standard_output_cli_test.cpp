// Standard output that cannot be written, as a user meets it: a full
// device fails the run with "write error" and status 1, a reader that has
// gone away ends it quietly by SIGPIPE (also when SIGPIPE is ignored, and
// when the flow blocks every signal, as device-probe does), and never with
// an abort.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/output_faults.hpp"

namespace zyr::test {
namespace {

const std::vector<std::vector<std::string>> kCommands = {
    {ZYR_CLI, "--version"},
    {ZYR_CLI, "help"},
    {ZYR_CLI, "help", "object-link"},
    {ZYR_CLI, "device-probe", "--device", "sim"},  // blocks every signal
};

TEST(StandardOutputCli, FullDeviceIsAWriteError) {
  for (const auto& argv : kCommands) {
    const auto r = run_with_faults(argv, {.stdout_target = StdoutTarget::FullDevice});
    EXPECT_EQ(r.exit_status, 1) << argv[1];
    EXPECT_EQ(r.err, "Error: write error: No space left on device (os error 28)\n") << argv[1];
  }
}

TEST(StandardOutputCli, ClosedPipeEndsQuietlyBySigpipe) {
  for (const bool ignored : {false, true}) {
    for (const auto& argv : kCommands) {
      const auto r = run_with_faults(argv, {.stdout_target = StdoutTarget::ClosedPipe, .ignore_sigpipe = ignored});
      EXPECT_EQ(r.signal, SIGPIPE) << argv[1] << " ignored=" << ignored;
      EXPECT_EQ(r.err, "") << argv[1] << " ignored=" << ignored;
    }
  }
}

TEST(StandardOutputCli, UsableOutputIsUnchanged) {
  const auto r = run_with_faults({ZYR_CLI, "--version"}, {});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(r.out.starts_with("zyr-cli ")) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace zyr::test
