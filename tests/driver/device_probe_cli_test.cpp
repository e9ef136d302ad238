// The device-probe subcommand as a user runs it.
#include <gtest/gtest.h>

#include "common/run_program.hpp"

namespace zyr::test {
namespace {

// ZYR_CLI is the path of the built binary, run as a user would. report_lines removes the
// timestamped log lines, so the probe's single report line must be all that remains.
TEST(DeviceProbeCli, SimulatedDevicePasses) {
  const auto r = run_program({ZYR_CLI, "device-probe", "--device", "sim"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "deviceProbe=PASS\n");
  EXPECT_NE(r.out.find("ZYR device initialized"), std::string::npos);
  EXPECT_NE(r.out.find("command completed"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A missing node fails at open. A regular file opens, so its failure comes from attach, the first
// request. A mailbox answer the probe rejects, an injected request error, and a bad simulator
// description each exit with 1, print no report line, and write only the error text to standard
// error. Errors without an OS cause print no "Caused by" section.
TEST(DeviceProbeCli, FailuresPrintNothingButLogRecordsAndExitWithOne) {
  TempDir dir;
  write_bytes(dir / "plain", "not a device");
  struct Case {
    std::string device;
    std::string error;
  };
  const Case cases[] = {
      {(dir / "zyr0").string(),
       "Error: open ZYR device: No such file or directory (os error 2)\n\nCaused by:\n"
       "    No such file or directory (os error 2)\n"},
      {(dir / "plain").string(),
       "Error: attach ZYR: Inappropriate ioctl for device (os error 25)\n\nCaused by:\n"
       "    Inappropriate ioctl for device (os error 25)\n"},
      {"sim:mailbox-word0=0x4079020E", "Error: invalid device data: unexpected CMU reset response\n"},
      {"sim:fail=stop-monitoring:EIO",
       "Error: stop monitoring: Input/output error (os error 5)\n\nCaused by:\n    Input/output error (os error 5)\n"},
      {"sim:tiles=x",
       "Error: invalid simulated device \"sim:tiles=x\"\n\nCaused by:\n"
       "    \"tiles=x\": tiles must be a number from 1 to 2048\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto r = run_program({ZYR_CLI, "device-probe", "--device", c.device});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report_lines(r.out), "") << r.out;
    EXPECT_EQ(r.out.find("command completed"), std::string::npos);
    EXPECT_EQ(r.err, c.error);
  }
}

// The program runs before the skip check. JSON log format makes the default path searchable as a
// field of the opening record.
TEST(DeviceProbeCli, DefaultNodeIsDevZyr0) {
  const auto r = run_program({ZYR_CLI, "device-probe"}, {{"ZYR_LOG_FORMAT", "json"}});
  if (std::filesystem::exists("/dev/zyr0")) GTEST_SKIP() << "this machine has a ZYR node";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"path\":\"/dev/zyr0\""), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("open ZYR device"), std::string::npos);
}

}  // namespace
}  // namespace zyr::test
