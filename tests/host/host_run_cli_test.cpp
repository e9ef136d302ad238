// The host-run subcommand as a user runs it on the simulated device: a
// package whose calls the simulated application computes, input and output
// files by call name, calls in command-line order, and the failures that
// end a run with status 1 while keeping the outputs already written.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/output_faults.hpp"
#include "common/pipe_input.hpp"
#include "common/run_program.hpp"
#include "host_fixture.hpp"
#include "package/device_images.hpp"
#include "package/package_writer.hpp"
#include "support/sha256.hpp"

namespace zyr::test {
namespace {

// 128 tiles (two loader batches) whose images span 21 to 23 frames; page 1
// holds the command word and the plain calls' data, page 2 (32 bytes) the
// streaming call's batches.
//   sum     plain, 16 bytes in, their SHA-256 out
//   mirror  streaming, 2 × 32 bytes in through page 2, 64 bytes reversed out
//   ping    no data, one phase
struct HostRunFiles {
  // Tile numbers run from 0 to 127, and the dump test samples 0, 63, 64 and 127, the ends of both
  // halves; a smaller count would make those reads fail.
  static constexpr std::uint32_t kTiles = 128;
  // Tile t's image: 20,000 bytes and more, distinct per tile.
  static std::vector<std::uint8_t> image(std::uint32_t t) { return pattern(20000 + 17 * t, t + 1); }

  // Declared before the path members, which are initialised from it in declaration order. Every
  // file a run reads or writes lives here, which is what lets the full-disk test count the
  // directory's entries.
  TempDir dir;
  std::string package = (dir / "app.zyrpkg").string();
  std::string bootloader = (dir / "boot.elf").string();
  std::string configuration = (dir / "config.bin").string();

  // Each test builds its own HostRunFiles, so the package, bootloader and configuration are
  // written afresh into a new directory and no run sees another's files. Failures here are
  // EXPECTs, so a broken build still lets the test body run and report its own errors.
  HostRunFiles() {
    package_writer::PackageBuilder b;
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      // The tile's load address and its one segment both sit at 0x4C010; the dump test finds the
      // image 0x10 bytes into each tile's memory, after the bootloader's 16 bytes.
      auto& tile = b.add_tile(t, 0x4C010);
      b.add_segment(tile, 0x4C010, image(t));
    }
    // Start-up mark 0x2A is the 42 the calls test expects as final_mark. Sum's 32-byte output
    // slice is the size of a SHA-256 digest. Ping has no slices, so it runs without any --input or
    // --output.
    b.host_exchange = HostExchange{
        .startup_mark = 0x2A,
        .command_page = 1,
        .command_offset = 0,
        .pages = {{1, 4096}, {2, 32}},
        .attach_order = {1, 2},
        .calls =
            {HostCall{
                 .name = "sum", .command = 1, .phases = 2, .inputs = {{1, 64, 0, 16}}, .outputs = {{1, 128, 0, 32}}},
             HostCall{.name = "mirror",
                      .command = 2,
                      .phases = 7,
                      .inputs = {{2, 0, 0, 32}, {2, 0, 32, 32}},
                      .outputs = {{2, 0, 0, 32}, {2, 0, 32, 32}}},
             HostCall{.name = "ping", .command = 3, .phases = 1}},
    };
    // Only sum and mirror get an operation, SHA-256 and byte reversal, which the tests check
    // against sha256() and std::reverse; ping has no data for one to act on.
    const CallOperation ops[] = {{"sum", HostOperation::Sha256}, {"mirror", HostOperation::ByteReverse}};
    EXPECT_TRUE(package_writer::add_call_table(b, ops));
    EXPECT_TRUE(package_writer::write_package(b.build(), package));
    // Any 1000 bytes will do for the bootloader; seed 9 only keeps it apart from the tile images,
    // which use seeds 1 to 128.
    const auto boot = package_writer::bootloader_elf(pattern(1000, 9));
    write_bytes(bootloader, std::string(boot.begin(), boot.end()));
    const auto config = package_writer::configuration_image({});
    write_bytes(configuration, std::string(config.begin(), config.end()));
  }

  // Writes `bytes` to `name` in the fixture directory, replacing any file of that name, and
  // returns the path for use in an --input argument.
  std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto path = (dir / name).string();
    write_bytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  // Every run names the same package, bootloader and configuration, then the device, then `args`,
  // so calls and --input/--output options always follow the positional files. A `device` other
  // than "sim" adds simulator options such as a dump directory or a refused acknowledgement.
  ProgramResult run(std::vector<std::string> args, std::string device = "sim") const {
    std::vector<std::string> argv = {ZYR_CLI, "host-run", package, bootloader, configuration, "--device", device};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
};

// A std::string copy of the bytes, so they compare directly with slurp()'s file contents.
std::string bytes_of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(HostRunCli, EveryTileOfEveryBatchHoldsItsWholeImage) {
  HostRunFiles files;
  const auto dump = files.dir / "dump";
  // Only ping is called, so the load and start-up run with no data calls. The dump option gives
  // one file per tile, named with four digits, for example tile-0064.bin for t = 64.
  const auto r = files.run({"ping"}, "sim:dump=" + dump.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("protocol violation"), std::string::npos) << r.out;
  for (const std::uint32_t t : {0u, 1u, 63u, 64u, 100u, 127u}) {
    const std::string memory = slurp(dump / fmt::format("tile-{:04}.bin", t));
    const auto expected = HostRunFiles::image(t);
    // Checked first so that the substr below compares the whole image rather than a shortened tail
    // of memory.
    ASSERT_GE(memory.size(), 0x10 + expected.size()) << t;
    // The bootloader's 16 bytes, then the image from 0x4C010.
    EXPECT_EQ(memory.substr(0x10, expected.size()), bytes_of(expected)) << "tile " << t;
  }
}

// The raw digest bytes as a string, the form in which sum's output file holds them.
std::string sha256_text(const std::vector<std::uint8_t>& v) {
  const auto d = sha256(v);
  return {d.begin(), d.end()};
}

// Each search starts one character after the previous match, so overlapping matches count: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HostRunCli, RunsPlainAndStreamingCallsAndWritesTheirOutputs) {
  HostRunFiles files;
  // The 16 bytes fill sum's one input slice exactly, and the 64 bytes fill mirror's two 32-byte
  // slices.
  const auto sum_in = pattern(16, 3), mirror_in = pattern(64, 4);
  const auto out_sum = files.dir / "sum.out", out_mirror = files.dir / "mirror.out";
  const auto r = files.run({"--input", "sum=" + files.file("sum.in", sum_in), "--input",
                            "mirror=" + files.file("mirror.in", mirror_in), "--output", "sum=" + out_sum.string(),
                            "--output", "mirror=" + out_mirror.string(), "sum", "mirror", "ping"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // calls=3 counts the names on the command line, including ping, which has no data.
  EXPECT_EQ(report_lines(r.out), "calls=3 hostRun=PASS\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(out_sum), sha256_text(sum_in));
  auto reversed = mirror_in;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(slurp(out_mirror), bytes_of(reversed));
  // The load's final mark is the host exchange's start-up mark.
  EXPECT_NE(r.out.find("final_mark=42"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("host exchange session started"), std::string::npos);
  EXPECT_EQ(occurrences(r.out, "host exchange call completed"), 2u) << "sum and ping; mirror streams";
  EXPECT_NE(r.out.find("invoking streaming host exchange call call=mirror command=2 phases=7"), std::string::npos);
  EXPECT_NE(r.out.find("command completed"), std::string::npos);
  EXPECT_EQ(r.out.find("protocol violation"), std::string::npos);
}

TEST(HostRunCli, EmptyOutputNeedsNoOutputFileButIsWrittenWhenNamed) {
  HostRunFiles files;
  const auto bare = files.run({"ping"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(report_lines(bare.out), "calls=1 hostRun=PASS\n");

  const auto path = files.dir / "ping.out";
  // Content is left in place beforehand, so the check below proves the file is truncated, not just
  // created.
  write_bytes(path, "old content");
  const auto named = files.run({"--output", "ping=" + path.string(), "ping"});
  ASSERT_EQ(named.status, 0) << named.err;
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "truncated even though empty";
}

// Mirror gets input but no --output, so it fails after sum has run. Sum's file must still hold its
// digest, and no final report may appear.
TEST(HostRunCli, UnclaimedOutputFailsAndKeepsEarlierOutputs) {
  HostRunFiles files;
  const auto sum_in = pattern(16, 3);
  const auto out_sum = files.dir / "sum.out";
  const auto r = files.run({"--input", "sum=" + files.file("sum.in", sum_in), "--input",
                            "mirror=" + files.file("mirror.in", pattern(64, 4)), "--output", "sum=" + out_sum.string(),
                            "sum", "mirror", "ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: call \"mirror\" produced output without --output mirror=PATH\n");
  EXPECT_EQ(report_lines(r.out), "");
  EXPECT_EQ(slurp(out_sum), sha256_text(sum_in));
  // No "command completed" line: the run stops at mirror and never completes.
  EXPECT_EQ(r.out.find("command completed"), std::string::npos);
}

TEST(HostRunCli, EachNameIsOneCallAndTheLaterPathWins) {
  HostRunFiles files;
  const auto first = files.dir / "first.out", second = files.dir / "second.out";
  const auto in = pattern(16, 7);
  // Sum gets two inputs and two outputs, and the second of each is used, so first.out is never
  // created and second.out holds the digest of b.in. The entries for "nothing", a name not called
  // in this run, are neither read nor written: /no/such/file would otherwise fail the run and x
  // would exist.
  const auto r =
      files.run({"--input", "sum=" + files.file("a.in", pattern(16, 1)), "--input", "sum=" + files.file("b.in", in),
                 "--input", "nothing=/no/such/file", "--output", "sum=" + first.string(), "--output",
                 "sum=" + second.string(), "--output", "nothing=" + (files.dir / "x").string(), "sum", "ping", "sum"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "calls=3 hostRun=PASS\n");
  // Sum is named twice and runs twice, each time writing second.out from the same input.
  EXPECT_EQ(occurrences(r.out, "host exchange call completed call=sum"), 2u);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(slurp(second), sha256_text(in));
  EXPECT_FALSE(std::filesystem::exists(files.dir / "x"));
}

TEST(HostRunCli, FailuresEndTheRunWithStatusOne) {
  HostRunFiles files;
  const auto sum_in = files.file("sum.in", pattern(16, 3));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string device;
    std::string err;
  };
  // A missing --input counts as empty and gets the same error as 15 bytes. Input longer than the
  // slices is reported with its path, and an endless source such as /dev/zero ends with that same
  // message rather than hanging. Without a count, no-ack refuses the very first acknowledgement,
  // so start-up fails and the error names no call.
  const Case cases[] = {
      {"missing input file",
       {"--input", "sum=" + (files.dir / "absent").string(), "sum"},
       "sim",
       "Error: No such file or directory (os error 2)\n"},
      {"input of the wrong length",
       {"--input", "sum=" + files.file("short.in", pattern(15, 1)), "sum"},
       "sim",
       "Error: invalid device data: sum expects 16 bytes\n"},
      {"no input at all", {"sum"}, "sim", "Error: invalid device data: sum expects 16 bytes\n"},
      // An input is read no further than the call's slices reach.
      {"input one byte too long",
       {"--input", "sum=" + files.file("long.in", pattern(17, 1)), "sum"},
       "sim",
       "Error: " + (files.dir / "long.in").string() +
           ": input exceeds 16 bytes, the most the input of call \"sum\" may take\n"},
      {"endless input",
       {"--input", "sum=/dev/zero", "sum"},
       "sim",
       "Error: /dev/zero: input exceeds 16 bytes, the most the input of call \"sum\" may take\n"},
      {"random input",
       {"--input", "mirror=/dev/urandom", "mirror"},
       "sim",
       "Error: /dev/urandom: input exceeds 64 bytes, the most the input of call \"mirror\" may take\n"},
      {"a call the package does not have",
       {"ping", "nope"},
       "sim",
       "Error: invalid device data: unknown host call nope\n"},
      // The third non-zero write to 0x3030 is phase 0 of the second call.
      {"a device that stops answering",
       {"ping", "ping"},
       "sim:no-ack=0x3030#3",
       "Error: device timeout: host call ping phase 0/1: device timeout: HSP register 0x3030: expected 0, observed "
       "1\n"},
      {"a start-up handshake that never ends",
       {"ping"},
       "sim:no-ack=0x3030",
       "Error: device timeout: HSP register 0x3030: expected 0, observed 1\n"},
  };
  // Each case is a separate run of the program against the same fixture files; every one must end
  // with status 1, its exact error on stderr and no report.
  for (const auto& c : cases) {
    const auto r = files.run(c.args, c.device);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(report_lines(r.out), "") << c.what;
  }
}

TEST(HostRunCli, InputFromAPipe) {
  HostRunFiles files;
  const auto sum_in = pattern(16, 5);
  // The input path is a pipe, whose length is known only by reading it, yet the 16 bytes still
  // reach sum intact.
  PipeInput pipe(sum_in);
  const auto out = files.dir / "sum.out";
  const auto r = files.run({"--input", "sum=" + pipe.path(), "--output", "sum=" + out.string(), "sum"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out), sha256_text(sum_in));
}

TEST(HostRunCli, OutputsWrittenBeforeADeviceFailureStayOnDisk) {
  HostRunFiles files;
  const auto sum_in = pattern(16, 3);
  const auto out_sum = files.dir / "sum.out";
  // Write 1 is the start-up acknowledgement, 2 and 3 the phases of sum, 4
  // phase 0 of mirror.
  const auto r = files.run(
      {"--input", "sum=" + files.file("sum.in", sum_in), "--input", "mirror=" + files.file("mirror.in", pattern(64, 4)),
       "--output", "sum=" + out_sum.string(), "--output", "mirror=" + (files.dir / "m.out").string(), "sum", "mirror"},
      "sim:no-ack=0x3030#4");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: device timeout: host call mirror phase 0/7: device timeout: HSP register 0x3030: expected 0, "
            "observed 1\n");
  EXPECT_EQ(slurp(out_sum), sha256_text(sum_in));
  // Mirror's named output is not created, since mirror never completed.
  EXPECT_FALSE(std::filesystem::exists(files.dir / "m.out"));
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// Each case names as output a file the run also reads: sum's own input, the package, the
// bootloader through a symlink, and the configuration. Every one must be refused before the device
// is opened, with the input unchanged.
TEST(HostRunCli, OutputOverAnInputIsRefusedBeforeTheDeviceOpens) {
  HostRunFiles files;
  const std::string sum_in = files.file("sum.in", pattern(16, 3));
  // A link under another name, so the refusal must come from the two paths naming one file, not
  // from equal path text; the error then names the link as output and the bootloader as input.
  std::filesystem::create_symlink(files.bootloader, files.dir / "boot-link");
  const struct {
    std::string output;
    std::string input;
  } cases[] = {
      {sum_in, sum_in},
      {files.package, files.package},
      {(files.dir / "boot-link").string(), files.bootloader},
      {files.configuration, files.configuration},
  };
  for (const auto& c : cases) {
    // Read before the run, so the check below can prove the refusal left the input untouched.
    const std::string before = slurp(c.input);
    const auto r = files.run({"--input", "sum=" + sum_in, "--output", "sum=" + c.output, "sum"});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, "Error: output " + c.output + " is the same file as input " + c.input + "\n");
    // No device open is logged, so the check comes before any use of the device.
    EXPECT_EQ(r.out.find("opening ZYR device"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(c.input), before);
  }
}

TEST(HostRunCli, FullDiskKeepsThePreviousOutput) {
  HostRunFiles files;
  const auto out = files.dir / "mirror.out";
  write_bytes(out, "previous output");
  const std::vector<std::string> argv = {ZYR_CLI,
                                         "host-run",
                                         files.package,
                                         files.bootloader,
                                         files.configuration,
                                         "--device",
                                         "sim",
                                         "--input",
                                         "mirror=" + files.file("mirror.in", pattern(64, 4)),
                                         "--output",
                                         "mirror=" + out.string(),
                                         "mirror"};
  // Stdout is discarded and files may grow to at most 16 bytes, less than mirror's 64-byte output,
  // so writing that output fails with os error 27.
  const auto r = run_with_faults(argv, {.stdout_target = StdoutTarget::Discarded, .file_size_limit = 16});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: write " + out.string() + "\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(slurp(out), "previous output");
  // Any extra file left behind by the failed write would raise this count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.dir.path()), std::filesystem::directory_iterator()),
            5);  // package, bootloader, configuration, input, previous output
}

}  // namespace
}  // namespace zyr::test
