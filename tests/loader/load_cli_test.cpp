// The load subcommand as a user runs it on the simulated device: success
// and its report line, the dumped tile memories, the order in which the
// files are read, errors with status 1, and interrupts that do not stop it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include "common/output_faults.hpp"
#include "common/pipe_input.hpp"
#include "common/run_program.hpp"

#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

// A package of `tiles` tiles, a bootloader and a configuration image in a
// temporary directory.
struct LoadFiles {
  // dir is declared first so it is initialised before the three paths below, which are built from
  // it in declaration order.
  TempDir dir;
  std::string package = (dir / "app.zyrpkg").string();
  std::string bootloader = (dir / "boot.elf").string();
  std::string configuration = (dir / "config.bin").string();

  // Tile t gets one segment of image_bytes bytes from pattern(t, image_bytes) at the tile's
  // address 0x4C010; writes become the package's device configuration writes.
  explicit LoadFiles(std::uint32_t tiles, std::size_t image_bytes = 100,
                     std::vector<package::DeviceConfigWrite> writes = {}) {
    package_writer::PackageBuilder b;
    for (std::uint32_t t = 0; t < tiles; ++t) {
      auto& tile = b.add_tile(t, 0x4C010);
      b.add_segment(tile, 0x4C010, pattern(t, image_bytes));
    }
    b.device_config_writes = std::move(writes);
    EXPECT_TRUE(package_writer::write_package(b.build(), package));
    // The bootloader is a default bootloader_file and the configuration image holds one register
    // write, 0x100 set to 1.
    const auto boot = bootloader_file();
    write_bytes(bootloader, std::string(boot.begin(), boot.end()));
    const auto config = package_writer::configuration_image({{{0x100, 1}}});
    write_bytes(configuration, std::string(config.begin(), config.end()));
  }

  std::vector<std::string> argv(const std::string& device, std::vector<std::string> extra = {}) const {
    // The three files are positional in the order package, bootloader, configuration, which is why
    // the stream test can replace argv[2 + role].
    std::vector<std::string> a = {ZYR_CLI, "load", package, bootloader, configuration, "--device", device};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST(LoadCli, LoadsOnTheSimulatedDeviceAndDumpsEveryTile) {
  // 64 tiles of 3000 bytes each, with the simulator dumping every tile's memory into dump.
  LoadFiles files(64, 3000);
  const auto dump = files.dir / "dump";
  const auto r = run_program(files.argv("sim:dump=" + dump.string()));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(report_lines(r.out), "tiles=64 load=PASS\n");
  EXPECT_NE(r.out.find("application loaded and initial synchronization completed tile_count=64"), std::string::npos);
  EXPECT_NE(r.out.find("command completed"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // Each dumped tile holds the bootloader's first 16 bytes, then the image.
  const auto boot = pattern(99, 16);
  // Tiles 0, 17 and 63 are sampled; each dump is 0x10 + 17 * 992 bytes long and holds only zero
  // bytes after the image.
  for (const std::uint32_t t : {0u, 17u, 63u}) {
    const std::string bytes = slurp(dump / fmt::format("tile-{:04}.bin", t));
    ASSERT_EQ(bytes.size(), 0x10 + 17 * 992u) << t;
    EXPECT_EQ(bytes.substr(0, 16), std::string(boot.begin(), boot.end()));
    const auto image = pattern(t, 3000);
    EXPECT_EQ(bytes.substr(16, 3000), std::string(image.begin(), image.end())) << t;
    EXPECT_EQ(bytes.find_first_not_of('\0', 16 + 3000), std::string::npos) << t;
  }
  // No file exists for a tile past the 64 that were loaded.
  EXPECT_FALSE(std::filesystem::exists(dump / "tile-0064.bin"));
}

TEST(LoadCli, FinalMarkAndPackageConfigurationWrites) {
  LoadFiles files(128, 100, {{0x4000, 5}});
  // Debug logging exposes the load's parameters and the batch lines; a second batch beginning at
  // tile 64 shows the 128 tiles were sent in more than one batch.
  const auto r = run_program(files.argv("sim", {"--final-mark", "7"}), {{"ZYR_LOG", "debug"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "tiles=128 load=PASS\n");
  EXPECT_NE(r.out.find("loading application tile_count=128 final_mark=7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("submitting application tile batch batch=1 first_tile=64"), std::string::npos) << r.out;
}

TEST(LoadCli, MissingBootloaderIsReportedAfterTheDeviceWasConfigured) {
  LoadFiles files(64);
  // With only the bootloader gone, the log still shows the configuration replay with its one
  // register write before the error, so the bootloader is read after the device was configured.
  std::filesystem::remove(files.bootloader);
  const auto r = run_program(files.argv("sim"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n");
  EXPECT_NE(r.out.find("replaying device configuration register_writes=1"), std::string::npos) << r.out;
  EXPECT_EQ(report_lines(r.out), "");
}

TEST(LoadCli, ErrorsEndWithStatusOne) {
  LoadFiles files(64);
  struct Case {
    std::string name;
    std::function<void(LoadFiles&)> prepare;
    std::string device;
    std::string error;
  };
  // The last two cases give the same timeout on register 0x302c observed at 1: once by the
  // simulator withholding the acknowledgement, once by a device with only 32 tiles for a 64-tile
  // package.
  const std::vector<Case> cases = {
      {"missing package", [](LoadFiles& f) { std::filesystem::remove(f.package); }, "sim",
       "Error: No such file or directory (os error 2)\n"},
      {"missing configuration", [](LoadFiles& f) { std::filesystem::remove(f.configuration); }, "sim",
       "Error: No such file or directory (os error 2)\n"},
      {"bad configuration", [](LoadFiles& f) { write_bytes(f.configuration, "ZYRCFG2\0\0\0\0\0"); }, "sim",
       "Error: driver error: invalid device data: bad configuration image\n\nCaused by:\n"
       "    invalid device data: bad configuration image\n"},
      {"oversized bootloader",
       [](LoadFiles& f) {
         // 4097 bytes is one more than the 4096 the loader accepts.
         const auto boot = bootloader_file(4097);
         write_bytes(f.bootloader, std::string(boot.begin(), boot.end()));
       },
       "sim",
       "Error: driver error: invalid device data: bootloader exceeds descriptor area\n\nCaused by:\n"
       "    invalid device data: bootloader exceeds descriptor area\n"},
      {"unacknowledged batch",
       {},
       "sim:no-ack=0x302c#1",
       "Error: driver error: device timeout: bootloader batch 0: device timeout: HSP register 0x302c: expected 0, "
       "observed 1\n\nCaused by:\n    device timeout: bootloader batch 0: device timeout: HSP register 0x302c: "
       "expected 0, observed 1\n"},
      {"tiles beyond the device",
       {},
       "sim:tiles=32",
       "Error: driver error: device timeout: bootloader batch 0: device timeout: HSP register 0x302c: expected 0, "
       "observed 1\n\nCaused by:\n    device timeout: bootloader batch 0: device timeout: HSP register 0x302c: "
       "expected 0, observed 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds fresh files so a removal or overwrite in one case cannot carry into the
    // next.
    LoadFiles f(64);
    if (c.prepare) c.prepare(f);
    const auto r = run_program(f.argv(c.device));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(report_lines(r.out), "");
    // A failed load prints neither a report line nor the completion message.
    EXPECT_EQ(r.out.find("command completed"), std::string::npos);
  }
}

// Reads a whole file into bytes for PipeInput.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  const std::string s = slurp(path);
  return {s.begin(), s.end()};
}

// Each of the three files may be a stream. Endless devices end in an error
// with status 1 after a bounded read: the configuration image stops at its
// header, the bootloader at 16 MiB (both are read with every signal blocked,
// where nothing else could stop the read).
TEST(LoadCli, StreamsWorkAndEndlessDevicesEndInAnError) {
  {
    LoadFiles f(64);
    // Each file's bytes are served through PipeInput's path instead of the regular file.
    PipeInput package(file_bytes(f.package)), bootloader(file_bytes(f.bootloader)),
        configuration(file_bytes(f.configuration));
    const auto r =
        run_program({ZYR_CLI, "load", package.path(), bootloader.path(), configuration.path(), "--device", "sim"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_lines(r.out), "tiles=64 load=PASS\n");
  }
  const std::string bad_configuration =
      "Error: driver error: invalid device data: bad configuration image\n\nCaused by:\n"
      "    invalid device data: bad configuration image\n";
  struct Case {
    int role;  // 0 package, 1 bootloader, 2 configuration
    std::string device;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {0, "/dev/zero", "Error: Cap'n Proto error: "},
      {0, "/dev/urandom", "Error: Cap'n Proto error: "},
      {1, "/dev/zero", "Error: /dev/zero: input exceeds 16777216 bytes, the most a bootloader ELF file may take\n"},
      {1, "/dev/urandom",
       "Error: /dev/urandom: input exceeds 16777216 bytes, the most a bootloader ELF file may take\n"},
      {2, "/dev/zero", bad_configuration},
      {2, "/dev/urandom", bad_configuration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.role) + " " + c.device);
    LoadFiles f(64);
    std::vector<std::string> argv = {ZYR_CLI, "load", f.package, f.bootloader, f.configuration, "--device", "sim"};
    // argv[2], argv[3] and argv[4] are the package, bootloader and configuration, so role picks
    // which one becomes the endless device.
    argv[2 + c.role] = c.device;
    const auto r = run_program(argv);
    EXPECT_EQ(r.status, 1);
    // Only the prefix is compared, so the package cases pass whatever Cap'n Proto reports after
    // it.
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(report_lines(r.out), "");
  }
}

TEST(LoadCli, DeviceThatMetABreachSaysSoInTheLog) {
  LoadFiles files(64);
  // Loading 64 tiles onto a 32-tile simulator breaks the autoloader-command rule, and the
  // simulator logs the breach on standard output.
  const auto r = run_program(files.argv("sim:tiles=32"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("simulated device protocol violation rule=autoloader-command"), std::string::npos) << r.out;
}

// Starts the program with standard output on a pipe, sends SIGINT once the
// load has begun, and collects the rest.
ProgramResult run_interrupted(const std::vector<std::string>& argv, std::string_view when) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, its copy of the read end is closed,
  // and its standard error goes to /dev/null.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  // argp points into args, a local copy, so the strings stay valid through posix_spawn.
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  // The child starts with an empty signal mask, whatever the test runner's is.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  ProgramResult result;
  const int spawned = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // The parent closed its write end just above, so read returns 0 once the child exits and the
  // loop below ends; an open write end would keep it waiting.
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "spawn failed";
    return result;
  }
  bool sent = false;
  char buffer[4096];
  // The marker is searched for in all output so far, so it is found even when split across two
  // reads, and SIGINT is sent only once.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(n));
    if (!sent && result.out.find(when) != std::string::npos) {
      ::kill(pid, SIGINT);
      sent = true;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number, as a shell does, so an unhandled
  // SIGINT shows as 130 rather than 0.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_TRUE(sent) << "never saw \"" << when << "\"";
  return result;
}

TEST(LoadCli, InterruptDuringTheLoadDoesNotEndIt) {
  // 2048 tiles of 16 bytes; the interrupt is sent once "loading application" has appeared, and the
  // load must still exit 0 with its PASS line.
  LoadFiles files(2048, 16);
  const auto r = run_interrupted(files.argv("sim"), "loading application");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(report_lines(r.out), "tiles=2048 load=PASS\n");
}

}  // namespace
}  // namespace zyr::test

namespace zyr::test {
namespace {

// The dump is part of the load: a dump that cannot be written fails it,
// with no report line, and a file already in the directory is replaced,
// never written through.
TEST(LoadCli, DumpThatCannotBeWrittenFailsTheLoad) {
  LoadFiles files(64);
  // A regular file named as the dump directory makes creating the first dump file fail, and its
  // contents must be unchanged afterwards.
  const std::string taken = (files.dir / "taken").string();
  write_bytes(taken, "a file, not a directory");
  const auto r = run_program(files.argv("sim:dump=" + taken));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: simulated device could not dump tile memories\n\nCaused by:\n    create " +
                                taken + ": "))
      << r.err;
  EXPECT_EQ(report_lines(r.out), "");
  EXPECT_EQ(slurp(taken), "a file, not a directory");
}

TEST(LoadCli, DumpOnAFullDiskFailsTheLoad) {
  LoadFiles files(64, 3000);
  const auto dump = files.dir / "dump";
  // A 4096-byte file size limit is below one tile dump, so the write of tile-0000.bin fails with
  // EFBIG (27); standard output is discarded.
  const auto r = run_with_faults(files.argv("sim:dump=" + dump.string()),
                                 {.stdout_target = StdoutTarget::Discarded, .file_size_limit = 4096});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: simulated device could not dump tile memories\n\nCaused by:\n    write " +
                       (dump / "tile-0000.bin").string() + ": File too large (os error 27)\n");
  // The dump directory ends empty, so the partly written tile file is not left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dump), std::filesystem::directory_iterator()), 0);
}

TEST(LoadCli, DumpReplacesASymbolicLinkInsteadOfFollowingIt) {
  LoadFiles files(64);
  const auto dump = files.dir / "dump";
  std::filesystem::create_directories(dump);
  const auto victim = files.dir / "victim";
  write_bytes(victim, "not the dump's to overwrite");
  // tile-0000.bin starts as a symbolic link to victim; the load must leave victim alone and put a
  // regular file of a normal tile's size in the link's place.
  std::filesystem::create_symlink(victim, dump / "tile-0000.bin");
  const auto r = run_program(files.argv("sim:dump=" + dump.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "tiles=64 load=PASS\n");
  EXPECT_EQ(slurp(victim), "not the dump's to overwrite");
  EXPECT_FALSE(std::filesystem::is_symlink(dump / "tile-0000.bin"));
  EXPECT_EQ(std::filesystem::file_size(dump / "tile-0000.bin"), std::filesystem::file_size(dump / "tile-0001.bin"));
}

}  // namespace
}  // namespace zyr::test
