// The output helper: what a committed output replaces (plain files, files
// behind symbolic links, devices), that a write that fails or is never
// committed leaves the previous file as it was and no temporary file, and
// which outputs are refused as one of the run's inputs.
#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_program.hpp"

namespace zyr {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;
using test::write_bytes;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(OutputFile, ReplacesWhatTheDestinationNames) {
  struct Case {
    const char* name;
    OutputKind kind;
    bool link_to_target;  // out is a symbolic link to target
    bool target_exists;
    const char* out_content;     // what `out` reads afterwards (through the link)
    const char* target_content;  // what `target` holds afterwards ("" when it does not exist)
    bool out_is_link;
  };
  const Case cases[] = {
      {"new file", OutputKind::UserPath, false, false, "new", "", false},
      {"user link, target replaced", OutputKind::UserPath, true, true, "new", "new", true},
      {"user link, dangling target created", OutputKind::UserPath, true, false, "new", "new", true},
      {"owned link replaced, target untouched", OutputKind::OwnedPath, true, true, "new", "old", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir / "out.bin", target = dir / "target.bin";
    if (c.target_exists) write_bytes(target, "old");
    if (c.link_to_target) fs::create_symlink("target.bin", out);
    ASSERT_TRUE(write_file_atomically(out.string(), as_bytes("new"), c.kind)) << c.name;
    EXPECT_EQ(slurp(out), c.out_content) << c.name;
    EXPECT_EQ(fs::exists(target) ? slurp(target) : "", c.target_content) << c.name;
    EXPECT_EQ(fs::is_symlink(out), c.out_is_link) << c.name;
    // The temporary file is gone: only out (and the target) remain.
    EXPECT_EQ(entries(dir.path()), fs::exists(target) ? 2u : 1u) << c.name;
  }
}

TEST(OutputFile, KeepsThePermissionsOfTheFileItReplaces) {
  TempDir dir;
  const fs::path out = dir / "tool";
  write_bytes(out, "old");
  ::chmod(out.c_str(), 0750);
  ASSERT_TRUE(write_file_atomically(out.string(), as_bytes("new")));
  EXPECT_EQ(slurp(out), "new");
  EXPECT_EQ(mode_of(out), 0750u);
}

TEST(OutputFile, DeviceIsWrittenInPlace) {
  EXPECT_TRUE(write_file_atomically("/dev/null", as_bytes("anything")));
  auto full = write_file_atomically("/dev/full", as_bytes("anything"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "No space left on device (os error 28)");

  // A pipe behind /proc/self/fd/N (what /dev/stdout is): a link only the
  // kernel can follow, to something that cannot be replaced.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(write_file_atomically("/proc/self/fd/" + std::to_string(fds[1]), as_bytes("through")));
  ::close(fds[1]);
  char buffer[16] = {};
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 7);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer), "through");
}

TEST(OutputFile, UncommittedOrFailedOutputLeavesThePreviousFile) {
  TempDir dir;
  const fs::path out = dir / "image.bin";
  write_bytes(out, "previous image");
  {
    auto file = OutputFile::create(out.string());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(as_bytes("half of a new")));
    EXPECT_NE(file->writing_path(), out.string());
    EXPECT_EQ(fs::path(file->writing_path()).parent_path(), dir.path());
    EXPECT_EQ(slurp(out), "previous image");
  }
  EXPECT_EQ(slurp(out), "previous image");
  EXPECT_EQ(entries(dir.path()), 1u);

  // A directory cannot be replaced by a file: the rename fails, nothing is left.
  fs::create_directory(dir / "taken");
  auto refused = write_file_atomically((dir / "taken").string(), as_bytes("x"), OutputKind::OwnedPath);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(entries(dir.path()), 2u);

  auto missing = write_file_atomically((dir / "no" / "such.bin").string(), as_bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

// A full disk, as a file-size limit in a child process: the write fails
// part-way and the previous content stays whole.
TEST(OutputFile, FullDiskKeepsThePreviousFile) {
  TempDir dir;
  const fs::path out = dir / "image.bin";
  write_bytes(out, "previous image");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_file_atomically(out.string(), std::vector<std::uint8_t>(100000, 0x5a));
    ::_exit(!r && r.error().message() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(out), "previous image");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(RefuseOutputOverInput, SameFileUnderAnyName) {
  TempDir dir;
  const std::string a = (dir / "a.o").string(), b = (dir / "b.o").string();
  write_bytes(a, "a");
  write_bytes(b, "b");
  fs::create_symlink("a.o", dir / "link.o");
  fs::create_hard_link(a, dir / "hard.o");
  const std::string dotted = (dir / "." / "a.o").string();
  struct Case {
    std::string output;
    bool refused;
  };
  const Case cases[] = {
      {a, true},
      {dotted, true},
      {(dir / "link.o").string(), true},
      {(dir / "hard.o").string(), true},
      {(dir / "new.bin").string(), false},  // does not exist yet
      {"/dev/null", false},                 // not a regular file
  };
  const std::vector<std::string> inputs = {b, a, "/dev/null", (dir / "missing").string()};
  for (const Case& c : cases) {
    auto r = refuse_output_over_input(c.output, inputs);
    EXPECT_EQ(!r, c.refused) << c.output;
    if (!r) {
      EXPECT_EQ(r.error().message(), "output " + c.output + " is the same file as input " + a);
    }
  }
}

}  // namespace
}  // namespace zyr
