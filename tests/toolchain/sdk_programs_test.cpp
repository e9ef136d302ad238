// The stand-in SDK programs run as the toolchain runs them: bric with the
// toolchain's argument vector, bri-objdump extract and metadata on its
// output. Checks the exit statuses, the "file:line: message" errors and
// that a failed compile writes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/kernel_object.hpp"
#include "common/kernel_source.hpp"
#include "common/run_program.hpp"

namespace {

using zyr::test::run_program;
using zyr::test::slurp;
using zyr::test::TempDir;
using zyr::test::write_bytes;

// ZYR_BUILD_DIR is a string macro given at build time. The tests run the SDK programs from its
// sdk/bin directory, so those programs must be built before this test runs.
const std::string kBin = std::string(ZYR_BUILD_DIR) + "/sdk/bin/";
const std::string kBric = kBin + "bric";
const std::string kObjdump = kBin + "bri-objdump";

// One function, main, holding a single four-byte .word with one relocation. The metadata case
// below expects both the code size and main's symbol size to be 4 because of that one word.
constexpr const char* kSource = R"(.text
.global main
.type main, @function
main:
        .reloc 7, helper
        .word 0x2c000000
.size main
)";

TEST(SdkPrograms, CompileExtractAndMetadata) {
  TempDir dir;
  write_bytes(dir / "conv.tar.bric", kSource);
  const std::string tbx = (dir / "kernel.tbx").string();
  auto compiled = run_program({kBric, "--target", "zyr21", "-O3", "-g", (dir / "conv.tar.bric").string(), "-o", tbx});
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(compiled.err, "");

  auto extracted = run_program({kObjdump, "extract", "zyr21", tbx});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // The kernel name passed here matches what bric derives from conv.tar.bric: only the final .bric
  // is dropped, so the metadata reports "conv.tar" as the kernel and the full file name as the
  // source.
  auto module = zyr::sdk::assemble_kernel(kSource, "conv.tar");
  ASSERT_TRUE(module);
  const std::vector<std::uint8_t> object = zyr::sdk::build_kernel_object(*module, "conv.tar.bric");
  EXPECT_EQ(extracted.out, std::string(object.begin(), object.end()));

  auto metadata = run_program({kObjdump, "metadata", "zyr21", tbx});
  ASSERT_EQ(metadata.status, 0) << metadata.err;
  const auto json = nlohmann::json::parse(metadata.out);
  EXPECT_EQ(json["kernel"], "conv.tar");
  EXPECT_EQ(json["source"], "conv.tar.bric");
  // Only the optimisation and debug flags are recorded, in the order given; --target and -o with
  // their values are not among the options.
  EXPECT_EQ(json["options"], nlohmann::json::array({"-O3", "-g"}));
  EXPECT_EQ(json["sizes"]["code"], 4);
  EXPECT_EQ(json["symbols"][0]["name"], "main");
  EXPECT_EQ(json["symbols"][0]["size"], 4);
}

TEST(SdkPrograms, SourceErrorNamesFileAndLineAndWritesNothing) {
  TempDir dir;
  const std::string source = (dir / "bad.bric").string();
  // The misspelt directive sits on the third line, so the expected message carries :3:. Source
  // errors exit with 1, unlike the command-line errors in the next test, which exit with 2.
  write_bytes(source, ".text\nmain:\n  .wrod 1\n");
  const std::string tbx = (dir / "kernel.tbx").string();
  auto r = run_program({kBric, "--target", "zyr21", "-O2", source, "-o", tbx});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, source + ":3: unknown directive .wrod\n");
  EXPECT_FALSE(std::filesystem::exists(tbx));

  auto missing = run_program({kBric, "--target", "zyr21", (dir / "none.bric").string(), "-o", tbx});
  EXPECT_EQ(missing.status, 1);
  // For an unreadable source only the text "cannot read" is required, with the same status 1 as a
  // source error.
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

TEST(SdkPrograms, CommandLineErrors) {
  TempDir dir;
  const std::string source = (dir / "k.bric").string();
  write_bytes(source, kSource);
  const std::string out = (dir / "k.tbx").string();
  struct Case {
    std::vector<std::string> argv;
    const char* message;
  };
  // Every case must exit with 2 and print its message somewhere in standard error. The last two
  // cover the object tool's own argument checks.
  const Case cases[] = {
      {{kBric, "--target", "zyr20", source, "-o", out}, "unsupported target 'zyr20'"},
      {{kBric, source, "-o", out}, "no target given"},
      {{kBric, "--target", "zyr21", source}, "no output file given"},
      {{kBric, "--target", "zyr21", "-o", out}, "no source file given"},
      {{kBric, "--target", "zyr21", "-Ofast", source, "-o", out}, "unknown optimisation level '-Ofast'"},
      {{kBric, "--target", "zyr21", "-x", source, "-o", out}, "unknown option '-x'"},
      {{kBric, "--target", "zyr21", source, source, "-o", out}, "more than one source file"},
      {{kObjdump, "extract", "zyr21"}, "expected a command, a target and a program"},
      {{kObjdump, "disassemble", "zyr21", out}, "unknown command 'disassemble'"},
  };
  for (const Case& c : cases) {
    auto r = run_program(c.argv);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of the rejected command lines, including those naming out, may leave an output file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SdkPrograms, ObjectToolRefusesOtherTargetsAndOtherFiles) {
  TempDir dir;
  write_bytes(dir / "k.bric", kSource);
  const std::string tbx = (dir / "k.tbx").string();
  ASSERT_EQ(run_program({kBric, "--target", "zyr21", (dir / "k.bric").string(), "-o", tbx}).status, 0);

  auto other = run_program({kObjdump, "extract", "zyr22", tbx});
  EXPECT_EQ(other.status, 1);
  // A program compiled for zyr21 but asked about as zyr22 fails with status 1. The message is
  // prefixed with the program's name and the path, and nothing is printed to standard output.
  EXPECT_EQ(other.err, "bri-objdump: " + tbx + ": compiled for zyr21, not zyr22\n");
  EXPECT_EQ(other.out, "");

  auto source = run_program({kObjdump, "metadata", "zyr21", (dir / "k.bric").string()});
  EXPECT_EQ(source.status, 1);
  EXPECT_NE(source.err.find("not a kernel program (bad magic)"), std::string::npos) << source.err;
}

TEST(SdkPrograms, ExampleKernelsCompile) {
  TempDir dir;
  for (const char* name : {"main", "scale", "table"}) {
    const std::string source = std::string(ZYR_SOURCE_DIR) + "/examples/kernels/" + name + ".bric";
    // Each example is compiled to the same output path, so every run replaces the previous file;
    // only the exit status is checked.
    auto r = run_program({kBric, "--target", "zyr21", "-O2", source, "-o", (dir / "k.tbx").string()});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
}

}  // namespace
