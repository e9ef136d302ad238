// What a cache entry may hold: only the compile of the bytes its key
// covers, and only complete files. A source edited while the compiler runs
// (in place, or replaced the way editors save) is refused and publishes
// nothing; a FIFO source is read once and compiled from a copy of exactly
// those bytes; a compiler that writes half a program and fails leaves no
// kernel.tbx; a source that is one of the entry's own files is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "elf/toolchain.hpp"
#include "fake_sdk.hpp"

namespace {

using namespace zyr;
using namespace zyr::elf;
using test::FakeSdk;
using test::ScopedEnv;
using test::slurp;
using test::write_bytes;
namespace fs = std::filesystem;

constexpr const char* kSource = ".text\nmain: .word 0\n";

class CacheEntryIntegrity : public ::testing::Test {
 protected:
  CacheEntryIntegrity() : cache_("ZYR_KERNEL_CACHE", sdk_.cache().string()) {}

  // Replaces the fake compiler with one that first runs `before` (the
  // source is $src, the output $out), then writes the source's bytes as
  // the program, so that the program shows which bytes the compiler read.
  void compiler(const std::string& before) {
    const fs::path bric = sdk_.bin() / "bric";
    write_bytes(bric,
                "#!/bin/sh\nfor a; do out=$a; done\n"
                "for a; do case $a in -o) break;; esac; src=$a; done\n" +
                    before + "\ncat \"$src\" > \"$out\" || exit 1\n");
    ::chmod(bric.c_str(), 0755);
  }

  Toolchain toolchain() const { return Toolchain::from_sdk(sdk_.sdk()); }
  ElfResult<KernelArtifact> compile(const fs::path& source) {
    return toolchain().compile(source, sdk_.path("out"), "kernel", {});
  }
  // The entry directory of `bytes` as a regular source.
  fs::path entry_of(const std::string& bytes) {
    write_bytes(sdk_.path("reference.bric"), bytes);
    auto paths = toolchain().cached_artifact(sdk_.path("reference.bric"), {});
    EXPECT_TRUE(paths);
    return paths->tbx.parent_path();
  }

  FakeSdk sdk_;
  ScopedEnv cache_;
};

TEST_F(CacheEntryIntegrity, SourceEditedDuringTheCompileIsRefused) {
  const struct {
    const char* name;
    std::string edit;
  } cases[] = {
      {"appended in place", "printf 'x' >> \"$src\""},
      {"same size, other byte", "printf 'T' | dd of=\"$src\" bs=1 seek=1 conv=notrunc 2>/dev/null"},
      {"replaced by rename", "printf 'new' > \"$src.tmp\" && mv \"$src.tmp\" \"$src\""},
  };
  for (const auto& c : cases) {
    const fs::path source = sdk_.path("kernel.bric");
    write_bytes(source, kSource);
    compiler(c.edit);
    auto artifact = compile(source);
    ASSERT_FALSE(artifact) << c.name;
    EXPECT_EQ(artifact.error().kind(), ElfError::Kind::Io) << c.name;
    EXPECT_EQ(artifact.error().message(),
              "I/O error: kernel source " + source.string() + " changed while it was compiled")
        << c.name;
    // Nothing was published under the key of the text that was hashed.
    const fs::path entry = entry_of(kSource);
    EXPECT_TRUE(!fs::exists(entry) || fs::is_empty(entry)) << c.name;
  }
}

TEST_F(CacheEntryIntegrity, UnchangedSourceIsCompiledFromItsOwnPath) {
  const fs::path source = sdk_.path("kernel.bric");
  write_bytes(source, kSource);
  compiler("");
  auto artifact = compile(source);
  ASSERT_TRUE(artifact) << artifact.error().message();
  EXPECT_EQ(slurp(artifact->tbx), kSource);
  EXPECT_EQ(artifact->tbx.parent_path(), entry_of(kSource));
}

TEST_F(CacheEntryIntegrity, FifoSourceIsCompiledFromTheBytesThatWereHashed) {
  const fs::path fifo = sdk_.path("streamed.bric");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  compiler("printf '%s\\n' \"$src\" > \"$(dirname \"$out\")/../../compiled-from\"");
  // The writer gives the text once; a second read would find no writer.
  std::thread writer([&] { write_bytes(fifo, kSource); });
  auto artifact = compile(fifo);
  writer.join();
  ASSERT_TRUE(artifact) << artifact.error().message();
  EXPECT_EQ(slurp(artifact->tbx), kSource);
  EXPECT_EQ(artifact->tbx.parent_path(), entry_of(kSource));
  // A copy under the source's own name in a staging directory of the entry,
  // removed after the compile.
  const fs::path compiled_from = test::read_lines(sdk_.path("compiled-from")).at(0);
  EXPECT_EQ(compiled_from.filename(), "streamed.bric");
  EXPECT_EQ(compiled_from.parent_path().parent_path(), artifact->tbx.parent_path());
  EXPECT_FALSE(fs::exists(compiled_from.parent_path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(artifact->tbx.parent_path()), fs::directory_iterator()), 3);
}

TEST_F(CacheEntryIntegrity, CompilerFailingHalfWayLeavesNoProgram) {
  const fs::path source = sdk_.path("kernel.bric");
  write_bytes(source, kSource);
  compiler("printf 'half a program' > \"$out\"; exit 4");
  auto artifact = compile(source);
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().message(), "tool failed: bric exited with exit status: 4");
  const fs::path entry = entry_of(kSource);
  EXPECT_TRUE(fs::is_directory(entry));
  EXPECT_TRUE(fs::is_empty(entry));
}

TEST_F(CacheEntryIntegrity, SourceThatIsAnEntryFileIsRefused) {
  const fs::path source = sdk_.path("kernel.bric");
  write_bytes(source, kSource);
  compiler("");
  // The source moved into its own entry as its kernel.json, which the
  // compile would replace.
  auto paths = toolchain().cached_artifact(source, {});
  ASSERT_TRUE(paths);
  fs::create_directories(paths->tbx.parent_path());
  fs::rename(source, paths->metadata);
  auto artifact = compile(paths->metadata);
  ASSERT_FALSE(artifact);
  EXPECT_EQ(artifact.error().message(),
            "I/O error: output " + paths->metadata.string() + " is the same file as input " + paths->metadata.string());
  EXPECT_EQ(slurp(paths->metadata), kSource);
}

}  // namespace
