// object-link and object-inspect when their output cannot be written: the
// image is replaced whole or not at all (a full disk keeps the previous
// image), an output that is one of the objects is refused before anything
// is written, and a large JSON report to a full device or a closed pipe
// ends in a write error or SIGPIPE, never in an abort.
#include <csignal>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/output_faults.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using zyr::test::FaultRunOptions;
using zyr::test::run_program;
using zyr::test::run_with_faults;
using zyr::test::slurp;
using zyr::test::StdoutTarget;
using zyr::test::TempDir;
using zyr::test::write_bytes;
namespace fs = std::filesystem;

// An object whose 64 KiB of code links on its own; `symbols` extra
// functions make its object-inspect report large.
std::string write_object(const TempDir& dir, std::size_t symbols = 0) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(65536), 4);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  for (std::size_t i = 0; i < symbols; ++i) {
    b.add_symbol(fmt::format("function_with_a_long_name_{}", i), text, 4 * (i % 1000), STB_GLOBAL, STT_FUNC);
  }
  const auto bytes = b.build();
  const std::string path = (dir / "kernel.o").string();
  write_bytes(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

std::vector<std::string> link_argv(const std::string& object, const std::string& out) {
  return {ZYR_CLI, "object-link", object, "-o", out, "--entry", "main"};
}

TEST(ObjectLinkOutput, FullDiskKeepsThePreviousImage) {
  TempDir dir;
  const std::string object = write_object(dir);
  const std::string out = (dir / "image.bin").string();
  write_bytes(out, "previous image");
  const auto r = run_with_faults(link_argv(object, out), {.file_size_limit = 16384});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: write " + out + "\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(slurp(out), "previous image");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // object, image

  // With room, the image replaces the previous one whole.
  const auto ok = run_program(link_argv(object, out));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(fs::file_size(out), 65536u);
}

TEST(ObjectLinkOutput, FullDeviceAsOutputIsAWriteError) {
  TempDir dir;
  const auto r = run_program(link_argv(write_object(dir), "/dev/full"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write /dev/full\n\nCaused by:\n    No space left on device (os error 28)\n");
}

TEST(ObjectLinkOutput, OutputThatIsAnInputIsRefused) {
  TempDir dir;
  const std::string object = write_object(dir);
  fs::create_symlink("kernel.o", dir / "link.o");
  fs::create_hard_link(object, dir / "hard.o");
  const std::string before = slurp(object);
  for (const std::string& out :
       {object, (dir / "link.o").string(), (dir / "hard.o").string(), (dir / "." / "kernel.o").string()}) {
    const auto r = run_program(link_argv(object, out));
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "Error: output " + out + " is the same file as input " + object + "\n");
    EXPECT_EQ(slurp(object), before) << out;
  }
}

TEST(ObjectInspectOutput, LargeReportToAFailingOutputNeverAborts) {
  TempDir dir;
  const std::string object = write_object(dir, 3000);
  const std::vector<std::string> argv = {ZYR_CLI, "object-inspect", object};
  const auto full = run_with_faults(argv, {.stdout_target = StdoutTarget::FullDevice});
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "Error: write error: No space left on device (os error 28)\n");
  for (const bool ignored : {false, true}) {
    const auto pipe = run_with_faults(argv, {.stdout_target = StdoutTarget::ClosedPipe, .ignore_sigpipe = ignored});
    EXPECT_EQ(pipe.signal, SIGPIPE) << ignored;
    EXPECT_EQ(pipe.err, "") << ignored;
  }
  const auto captured = run_with_faults(argv, {});
  EXPECT_EQ(captured.exit_status, 0);
  EXPECT_GT(captured.out.size(), 100000u);
}

}  // namespace
}  // namespace zyr::elf
