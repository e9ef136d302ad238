// Toolchain::compile against fake SDK programs: the argument vectors, the
// cache root and key, the reuse test, and what each kind of failure leaves
// behind in the cache entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "elf/kernel_cache.hpp"
#include "elf/toolchain.hpp"
#include "fake_sdk.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"

namespace {

using namespace zyr;
using namespace zyr::elf;
using test::FakeSdk;
using test::ScopedEnv;
using test::TempDir;
using test::write_bytes;
namespace fs = std::filesystem;

// A minimal source. Its bytes, not its path, go into the cache key, which the key tests below rely
// on when they copy it under other names.
constexpr const char* kSource = ".text\nmain: .word 0\n";

class ToolchainTest : public ::testing::Test {
 protected:
  // ZYR_KERNEL_CACHE points at the FakeSdk's cache directory for as long as the fixture lives, so
  // every compile in these tests writes its entries there.
  ToolchainTest() : cache_("ZYR_KERNEL_CACHE", sdk_.cache().string()) { write_bytes(source(), kSource); }

  fs::path source() const { return sdk_.path("kernel.bric"); }
  Toolchain toolchain() const { return Toolchain::from_sdk(sdk_.sdk()); }

  // Always compiles kernel.bric under the kernel name "kernel", into an output directory inside
  // the FakeSdk's directory; out defaults to "out".
  ElfResult<KernelArtifact> compile(std::vector<std::string> flags = {}, const std::string& out = "out") {
    return toolchain().compile(source(), sdk_.path(out), "kernel", flags);
  }

  // sdk_ is declared before cache_ and is therefore constructed first. The constructor needs that
  // order because cache_ is initialised from sdk_.cache().
  FakeSdk sdk_;
  ScopedEnv cache_;
};

TEST_F(ToolchainTest, FromSdkLooksAtNothing) {
  // from_sdk only joins paths: the SDK directory does not exist, yet the program paths are built
  // under its bin directory and the target is zyr21.
  const Toolchain t = Toolchain::from_sdk("/no/such/sdk");
  EXPECT_EQ(t.bric, fs::path("/no/such/sdk/bin/bric"));
  EXPECT_EQ(t.bri_objdump, fs::path("/no/such/sdk/bin/bri-objdump"));
  EXPECT_EQ(t.target, "zyr21");
}

TEST_F(ToolchainTest, ArgumentVectorsFollowTheOptimisationRule) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> middle;  // between "--target zyr21" and the source
  };
  // -O2 is put first unless some flag itself starts with "-O". Where that flag stands does not
  // matter, as the "-g", "-Os" case shows, and the flags otherwise keep their order.
  const Case cases[] = {
      {{}, {"-O2"}},
      {{"-O3", "-g"}, {"-O3", "-g"}},
      {{"-g"}, {"-O2", "-g"}},
      {{"-g", "-Os"}, {"-g", "-Os"}},
      {{"-O"}, {"-O"}},
      // Only a leading "-O" counts.
      {{"--O3"}, {"-O2", "--O3"}},
      {{"-fopt=-O3"}, {"-O2", "-fopt=-O3"}},
      {{"-o3"}, {"-O2", "-o3"}},
      // Passed as they are, one argument each: no shell sees them.
      {{"-D X=$(touch pwned)", "a b"}, {"-O2", "-D X=$(touch pwned)", "a b"}},
  };
  for (const Case& c : cases) {
    auto artifact = compile(c.flags);
    ASSERT_TRUE(artifact) << artifact.error().message();
    std::vector<std::string> expected = {"--target", "zyr21"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), {source().string(), "-o"});
    // The compiler writes a temporary file beside kernel.tbx, which takes
    // the name only after the compile succeeded.
    std::vector<std::string> bric = sdk_.argv("bric");
    // The last argument of bric is the temporary output path, so the vector is one longer than the
    // expected prefix, which ends at "-o".
    ASSERT_EQ(bric.size(), expected.size() + 1);
    const fs::path written = bric.back();
    bric.pop_back();
    EXPECT_EQ(bric, expected);
    EXPECT_EQ(written.parent_path(), artifact->tbx.parent_path());
    EXPECT_TRUE(written.filename().string().starts_with(".kernel.")) << written;
    EXPECT_EQ(written.extension(), ".tbx");
    EXPECT_FALSE(fs::exists(written));
    // Both object-tool runs name the final kernel.tbx, so the rename happens before extract runs.
    EXPECT_EQ(sdk_.argv("bri-objdump-extract"), (std::vector<std::string>{"extract", "zyr21", artifact->tbx.string()}));
    EXPECT_EQ(sdk_.argv("bri-objdump-metadata"),
              (std::vector<std::string>{"metadata", "zyr21", artifact->tbx.string()}));
  }
  // A shell would have run the $(touch pwned) substitution and created pwned in the working
  // directory or beside the tool; neither file may exist.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(sdk_.path("pwned")));
}

TEST_F(ToolchainTest, CompileFillsTheEntryAndTheObjectIsTheExtractedOne) {
  auto artifact = compile();
  ASSERT_TRUE(artifact) << artifact.error().message();
  const fs::path entry = artifact->tbx.parent_path();
  EXPECT_EQ(entry.parent_path(), sdk_.cache());
  // The entry directory sits straight under the cache root. Its name is 64 characters long: the
  // hex form of the SHA-256 key that expected_key below rebuilds.
  EXPECT_EQ(entry.filename().string().size(), 64u);
  EXPECT_EQ(artifact->tbx, entry / "kernel.tbx");
  EXPECT_EQ(artifact->object, entry / "kernel.o");
  EXPECT_EQ(artifact->metadata, entry / "kernel.json");
  // The FakeSdk's tools give these contents: "compiled" from the compiler, a copy of object.o from
  // extract, and "{}" plus a newline from metadata.
  EXPECT_EQ(test::slurp(artifact->tbx), "compiled");
  EXPECT_EQ(test::slurp(artifact->object), test::slurp(sdk_.path("object.o")));
  EXPECT_EQ(test::slurp(artifact->metadata), "{}\n");
  // Nothing but the three files: no partial output is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry), fs::directory_iterator()), 3);
  // The output directory is created but stays empty: every file lives in the cache entry.
  EXPECT_TRUE(fs::is_directory(sdk_.path("out")));
  EXPECT_TRUE(fs::is_empty(sdk_.path("out")));
  EXPECT_EQ(sdk_.calls(), (std::vector<std::string>{"bric", "bri-objdump extract", "bri-objdump metadata"}));

  auto summary = artifact->inspect();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->defined_symbols, std::vector<std::string>{"main"});
  EXPECT_EQ(summary->relocation_types, (std::vector<std::uint32_t>{4, 7}));
  auto digest = artifact->digest();
  ASSERT_TRUE(digest);
  const auto object = test::slurp(artifact->object);
  // The digest is SHA-256 over the bytes of kernel.o itself.
  EXPECT_EQ(*digest, sha256({reinterpret_cast<const std::uint8_t*>(object.data()), object.size()}));
}

TEST_F(ToolchainTest, SecondCompileRunsNothingAndCreatesNoOutputDirectory) {
  auto first = compile({"-g"});
  ASSERT_TRUE(first) << first.error().message();
  const auto calls = sdk_.calls();

  // Another output directory and name, the source under another path, the
  // same content: the entry is reused as it is.
  write_bytes(sdk_.path("renamed.bric"), kSource);
  auto second =
      toolchain().compile(sdk_.path("renamed.bric"), sdk_.path("second"), "other", std::vector<std::string>{"-g"});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->object, first->object);
  EXPECT_EQ(sdk_.calls(), calls);
  // Nothing is created under the second output directory, because the reused entry already holds
  // every file.
  EXPECT_FALSE(fs::exists(sdk_.path("second")));
}

TEST_F(ToolchainTest, ReuseNeedsAllThreeFilesAndAValidObject) {
  auto first = compile();
  ASSERT_TRUE(first);
  for (const fs::path& gone : {first->tbx, first->metadata, first->object}) {
    // The calls log is deleted before each round, so its size counts only the tools run by this
    // compile. Three means the entry was fully rebuilt.
    fs::remove(sdk_.path("calls"));
    fs::remove(gone);
    ASSERT_TRUE(compile());
    EXPECT_EQ(sdk_.calls().size(), 3u) << gone;
  }
  // A directory where the object should be is not a regular file.
  fs::remove(first->object);
  // Unlike a missing file, a directory in the object's place makes compile fail outright rather
  // than rebuild.
  fs::create_directory(first->object);
  EXPECT_FALSE(compile());
  fs::remove(first->object);

  // An object that no longer passes inspection is a miss, not an error.
  ASSERT_TRUE(compile());
  write_bytes(first->object, "not an object");
  std::filesystem::remove(sdk_.path("calls"));
  // The rebuild overwrites the corrupt kernel.o with a fresh copy of the FakeSdk's object.
  ASSERT_TRUE(compile());
  EXPECT_EQ(sdk_.calls().size(), 3u);
  EXPECT_EQ(test::slurp(first->object), test::slurp(sdk_.path("object.o")));
}

TEST_F(ToolchainTest, FailingCompilerLeavesNoObjectOrMetadata) {
  sdk_.exit_status("bric", 1);
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Tool);
  // Tool failures read "tool failed: <name> exited with " followed by describe_exit_status's
  // wording, which the Run tests below check directly.
  EXPECT_EQ(artifact.error().message(), "tool failed: bric exited with exit status: 1");
  // cached_artifact with no flags names the same entry that compile() used, because no flags means
  // -O2 in both.
  auto paths = toolchain().cached_artifact(source(), {});
  ASSERT_TRUE(paths);
  EXPECT_FALSE(fs::exists(paths->object));
  EXPECT_FALSE(fs::exists(paths->metadata));
  // The entry directory exists once bric has been run, and a failed compile leaves it in place.
  EXPECT_TRUE(fs::is_directory(paths->tbx.parent_path()));
  // No temporary file is left behind either.
  EXPECT_TRUE(fs::is_empty(paths->tbx.parent_path()));
  EXPECT_EQ(sdk_.calls(), std::vector<std::string>{"bric"});
}

TEST_F(ToolchainTest, KilledCompilerIsReportedWithItsSignal) {
  // A compiler ended by signal 9 is reported with both the number and the signal's name.
  sdk_.compiler_signal(9);
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().message(), "tool failed: bric exited with signal: 9 (SIGKILL)");
}

TEST_F(ToolchainTest, FailedObjectToolLeavesNoPartialFile) {
  // extract prints the whole object, then fails: nothing may take the name.
  sdk_.exit_status("bri-objdump-extract", 3);
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().message(), "tool failed: bri-objdump extract exited with exit status: 3");
  auto paths = toolchain().cached_artifact(source(), {});
  ASSERT_TRUE(paths);
  // kernel.tbx came from a successful compile and stays. It is the only file in the entry, so
  // extract's output never reached the kernel.o name.
  EXPECT_TRUE(fs::exists(paths->tbx));
  EXPECT_FALSE(fs::exists(paths->object));
  EXPECT_FALSE(fs::exists(paths->metadata));
  EXPECT_EQ(std::distance(fs::directory_iterator(paths->tbx.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ToolchainTest, FailedMetadataStepIsNotReusedLater) {
  sdk_.exit_status("bri-objdump-metadata", 1);
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().message(), "tool failed: bri-objdump metadata exited with exit status: 1");
  auto paths = toolchain().cached_artifact(source(), {});
  ASSERT_TRUE(paths);
  EXPECT_TRUE(fs::exists(paths->object));
  // An empty or half-written kernel.json would pass the reuse test; none is left.
  EXPECT_FALSE(fs::exists(paths->metadata));

  // nullopt clears the forced status. The rerun finds kernel.json missing and runs all three tools
  // again instead of reusing the entry.
  sdk_.exit_status("bri-objdump-metadata", std::nullopt);
  fs::remove(sdk_.path("calls"));
  ASSERT_TRUE(compile());
  EXPECT_EQ(sdk_.calls(), (std::vector<std::string>{"bric", "bri-objdump extract", "bri-objdump metadata"}));
  EXPECT_EQ(test::slurp(paths->metadata), "{}\n");
}

TEST_F(ToolchainTest, ObjectForAnotherMachineFailsAfterAllThreeFilesExist) {
  // The message prints the machine number 40 passed here in hex, as 0x28, and the error kind is
  // Link.
  sdk_.write_object(test::kernel_object(40));
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Link);
  EXPECT_EQ(artifact.error().message(), "link error: ELF machine 0x28 is not Tessaron");
  auto paths = toolchain().cached_artifact(source(), {});
  ASSERT_TRUE(paths);
  // The machine check comes after all three files are in place, so they stay on disk.
  EXPECT_TRUE(fs::is_regular_file(paths->tbx));
  EXPECT_TRUE(fs::is_regular_file(paths->object));
  EXPECT_TRUE(fs::is_regular_file(paths->metadata));

  // The entry is not reused: the next compile runs the tools again.
  fs::remove(sdk_.path("calls"));
  // Because the object still fails the check, the entry is never reused: each compile reruns all
  // three tools and fails again.
  EXPECT_FALSE(compile());
  EXPECT_EQ(sdk_.calls().size(), 3u);
}

TEST_F(ToolchainTest, MissingCompilerIsAnIoErrorBeforeAnythingRuns) {
  fs::remove(sdk_.bin() / "bric");
  const Toolchain t = toolchain();  // building it still succeeds
  auto artifact = t.compile(source(), sdk_.path("out"), "kernel", {});
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Io);
  EXPECT_EQ(artifact.error().message(), "I/O error: No such file or directory (os error 2)");
  // The missing compiler is found before anything is created: there is no output directory, no
  // cache root and no calls log.
  EXPECT_FALSE(fs::exists(sdk_.path("out")));
  EXPECT_FALSE(fs::exists(sdk_.cache()));
  EXPECT_FALSE(fs::exists(sdk_.path("calls")));
}

TEST_F(ToolchainTest, CompilerThatCannotStartIsAnIoError) {
  ::chmod((sdk_.bin() / "bric").c_str(), 0644);
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Io);
  EXPECT_EQ(artifact.error().message(), "I/O error: Permission denied (os error 13)");
}

TEST_F(ToolchainTest, UnreadableSourceIsAnIoErrorAndRunsNothing) {
  auto artifact = toolchain().compile(sdk_.path("missing.bric"), sdk_.path("out"), "kernel", {});
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Io);
  // The source is read before the output directory or the cache entry exists and before any tool
  // runs.
  EXPECT_FALSE(fs::exists(sdk_.path("out")));
  EXPECT_FALSE(fs::exists(sdk_.path("calls")));
}

TEST_F(ToolchainTest, UnwritableCacheIsAnIoError) {
  write_bytes(sdk_.path("file"), "");
  // The cache root lies under a regular file, so creating it fails with ENOTDIR.
  ScopedEnv cache("ZYR_KERNEL_CACHE", (sdk_.path("file") / "cache").string());
  auto artifact = compile();
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Io);
  EXPECT_EQ(artifact.error().message(), "I/O error: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_directory(sdk_.path("out")));  // created just before the entry
  EXPECT_FALSE(fs::exists(sdk_.path("calls")));
}

// The key recomputed here from its recipe, byte by byte.
std::string expected_key(const fs::path& source, const std::vector<std::string>& effective_flags, const Toolchain& t) {
  Sha256 d;
  const auto feed = [&](std::string_view s) { d.update({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); };
  // The explicit length 32 keeps both embedded NULs: 25 bytes of label, NUL, zyr21, NUL.
  feed(std::string_view("zyr-stack-kernel-cache-v1\0zyr21\0", 32));
  feed(test::slurp(source));
  feed(std::string_view("\0", 1));
  for (const std::string& f : effective_flags) {
    feed(f);
    feed(std::string_view("\0", 1));
  }
  for (const fs::path& tool : {t.bric, t.bri_objdump}) {
    feed(fs::canonical(tool).string());
    struct stat st {};
    ::stat(tool.c_str(), &st);
    std::uint8_t bytes[20];
    // Each field is stored little-endian, byte i holding bits 8*i upward. A size of 0x1234 becomes
    // 34 12 followed by six zero bytes; the nanoseconds take only four bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(st.st_size) >> (8 * i));
    for (int i = 0; i < 8; ++i)
      bytes[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(st.st_mtim.tv_sec) >> (8 * i));
    for (int i = 0; i < 4; ++i)
      bytes[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(st.st_mtim.tv_nsec) >> (8 * i));
    d.update(bytes);
  }
  return hex_encode(d.finish());
}

// Returns the entry directory's name, which is the key. On failure it records a test failure and
// returns an empty string.
std::string key_of(const Toolchain& t, const fs::path& source, std::vector<std::string> flags) {
  auto artifact = t.cached_artifact(source, flags);
  EXPECT_TRUE(artifact) << artifact.error().message();
  return artifact ? artifact->tbx.parent_path().filename().string() : "";
}

TEST_F(ToolchainTest, KeyFollowsItsRecipe) {
  // Through a symbolic link: the identity uses the resolved path.
  fs::create_directories(sdk_.path("linked"));
  // The linked SDK's bin is a symbolic link to the real one. The key feeds canonical paths, so
  // both toolchains give the same key.
  fs::create_directory_symlink(sdk_.bin(), sdk_.path("linked") / "bin");
  const Toolchain linked = Toolchain::from_sdk(sdk_.path("linked"));
  EXPECT_EQ(key_of(linked, source(), {}), expected_key(source(), {"-O2"}, linked));
  EXPECT_EQ(key_of(linked, source(), {"-g", "-Os"}), expected_key(source(), {"-g", "-Os"}, linked));
  EXPECT_EQ(key_of(linked, source(), {}), key_of(toolchain(), source(), {}));
}

TEST_F(ToolchainTest, KeyStability) {
  const Toolchain t = toolchain();
  const std::string base = key_of(t, source(), {});

  write_bytes(sdk_.path("copy.bric"), kSource);
  EXPECT_EQ(key_of(t, sdk_.path("copy.bric"), {}), base) << "the path is not part of the key";
  EXPECT_EQ(key_of(t, source(), {"-O2"}), base) << "no flags means -O2";
  EXPECT_NE(key_of(t, source(), {"-O3"}), base);
  // The flags go into the key as given, without sorting, so reordering them changes the key.
  EXPECT_NE(key_of(t, source(), {"-g", "-O3"}), key_of(t, source(), {"-O3", "-g"})) << "order matters";
  // Flag boundaries are part of the key: "-g" "x" is not "-gx".
  EXPECT_NE(key_of(t, source(), {"-g", "x"}), key_of(t, source(), {"-gx"}));

  std::string changed = kSource;
  // Index 1 turns ".text" into ".Text": one byte of the source differs and nothing else.
  changed[1] = 'T';
  write_bytes(sdk_.path("changed.bric"), changed);
  EXPECT_NE(key_of(t, sdk_.path("changed.bric"), {}), base) << "one changed byte";

  // Touching either program (nanoseconds only) gives a new key.
  for (const fs::path& tool : {t.bric, t.bri_objdump}) {
    struct stat st {};
    ::stat(tool.c_str(), &st);
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Adding one nanosecond modulo 1e9 keeps tv_nsec in range. The loop leaves bric touched while
    // it checks bri-objdump, and each key still differs from base and matches the recipe.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    const std::string touched = key_of(t, source(), {});
    EXPECT_NE(touched, base) << tool;
    EXPECT_EQ(touched, expected_key(source(), {"-O2"}, t));
  }
}

TEST_F(ToolchainTest, ModificationTimeBeforeTheEpochCountsAsZero) {
  const Toolchain t = toolchain();
  // A modification time of {-5, 500}, before the epoch, gives the same key as exactly the epoch,
  // so both the seconds and the nanoseconds are taken as zero.
  timespec before[2] = {{0, 0}, {-5, 500}};
  timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.bric.c_str(), before, 0), 0);
  const std::string old = key_of(t, source(), {});
  ASSERT_EQ(::utimensat(AT_FDCWD, t.bric.c_str(), epoch, 0), 0);
  EXPECT_EQ(key_of(t, source(), {}), old);
}

// nullptr means the variable is unset; root is what kernel_cache_root must return for that
// environment.
struct RootCase {
  const char* zyr;
  const char* xdg;
  const char* home;
  const char* tmpdir;
  const char* root;
};

TEST(KernelCacheRoot, FirstSetVariableWins) {
  // A set variable wins even when empty. An empty ZYR_KERNEL_CACHE gives an empty root despite
  // XDG_CACHE_HOME, and an empty XDG_CACHE_HOME gives the relative zyr-stack/kernels.
  // ZYR_KERNEL_CACHE is used as it is; the others get their own suffix appended, and /tmp is used
  // when none is set.
  const RootCase cases[] = {
      {"/d", "/x", "/home/u", "/t", "/d"},
      {"rel", nullptr, nullptr, nullptr, "rel"},
      {"", "/x", nullptr, nullptr, ""},
      {nullptr, "/x", "/home/u", nullptr, "/x/zyr-stack/kernels"},
      {nullptr, "", "/home/u", nullptr, "zyr-stack/kernels"},
      {nullptr, nullptr, "/home/u", "/t", "/home/u/.cache/zyr-stack/kernels"},
      {nullptr, nullptr, nullptr, "/t", "/t/zyr-stack-kernels"},
      {nullptr, nullptr, nullptr, nullptr, "/tmp/zyr-stack-kernels"},
  };
  const auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const RootCase& c : cases) {
    ScopedEnv zyr("ZYR_KERNEL_CACHE", opt(c.zyr)), xdg("XDG_CACHE_HOME", opt(c.xdg)), home("HOME", opt(c.home)),
        tmp("TMPDIR", opt(c.tmpdir));
    EXPECT_EQ(kernel_cache_root(), fs::path(c.root)) << c.root;
  }
}

TEST(KernelCacheRoot, EmptyRootPutsTheEntryInTheCurrentDirectory) {
  FakeSdk sdk;
  write_bytes(sdk.path("k.bric"), kSource);
  ScopedEnv zyr("ZYR_KERNEL_CACHE", "");
  auto artifact = Toolchain::from_sdk(sdk.sdk()).cached_artifact(sdk.path("k.bric"), {});
  ASSERT_TRUE(artifact);
  // With an empty root the entry path is just the 64-character key, relative to the current
  // directory.
  EXPECT_TRUE(artifact->tbx.parent_path().is_relative());
  EXPECT_EQ(artifact->tbx.parent_path().string().size(), 64u);
}

TEST(Run, ExitStatusesInTheUsualWords) {
  // ChildProcess takes the program, its arguments and optionally a descriptor for standard output,
  // as the next test shows.
  const auto sh = [](const char* script) { return ChildProcess{"/bin/sh", {"-c", script}, std::nullopt}; };
  EXPECT_TRUE(run(sh("exit 0"), "sh"));
  auto code = run(sh("exit 7"), "sh");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().kind(), ElfError::Kind::Tool);
  EXPECT_EQ(code.error().message(), "tool failed: sh exited with exit status: 7");
  // kill -TERM $$ makes the shell signal itself, so run sees a death by signal 15 rather than an
  // exit code.
  auto signal = run(sh("kill -TERM $$"), "term");
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().message(), "tool failed: term exited with signal: 15 (SIGTERM)");

  // describe_exit_status takes a raw wait status. 0x8b is signal 11 in the low seven bits plus the
  // core-dump bit 0x80, and 0x100 is exit code 1 in the second byte.
  EXPECT_EQ(describe_exit_status(0x8b), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ(describe_exit_status(0x100), "exit status: 1");
}

TEST(Run, StandardOutputGoesIntoTheGivenFile) {
  TempDir dir;
  const fs::path out = dir / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // No shell runs, so "one two" stays one argument and $HOME is not expanded, and echo prints the
  // text as given. The child's standard output is the file opened above.
  auto r = run(ChildProcess{"/bin/echo", {"one two", "$HOME"}, fd}, "echo");
  ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::slurp(out), "one two $HOME\n");
}

TEST(Run, ProgramThatDoesNotExistIsAnIoError) {
  auto r = run(ChildProcess{"/no/such/program", {}, std::nullopt}, "nothing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ElfError::Kind::Io);
  // A program that cannot be executed is an Io error carrying the system's message and errno, not
  // a Tool error.
  EXPECT_EQ(r.error().message(), "I/O error: No such file or directory (os error 2)");
}

TEST(DisplayPath, InvalidBytesBecomeReplacementCharacters) {
  // Each invalid UTF-8 sequence, the lone 0xff and the truncated e2 82 at the end, becomes one
  // U+FFFD (EF BF BD). Valid text such as ü passes unchanged.
  EXPECT_EQ(display_path("/a/b\xff"
                         "c/\xe2\x82"),
            "/a/b\xEF\xBF\xBD"
            "c/\xEF\xBF\xBD");
  EXPECT_EQ(display_path("plain/ü"), "plain/ü");
}

}  // namespace
