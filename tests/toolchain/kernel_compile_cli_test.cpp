// zyr-cli kernel-compile as a user runs it, with the stand-in SDK of the
// build tree: the five report lines, the log records, the cache hit of a
// second run, the kernel name, and the errors that reach the user.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/run_program.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/sha256.hpp"

namespace {

using zyr::test::run_program;
using zyr::test::TempDir;
using zyr::test::write_bytes;
namespace fs = std::filesystem;

const std::string kSdk = std::string(ZYR_BUILD_DIR) + "/sdk";
const std::string kKernels = std::string(ZYR_SOURCE_DIR) + "/examples/kernels/";

// The JSON log records of a run, one object per line, skipping report lines.
std::vector<nlohmann::json> records(const std::string& out) {
  std::vector<nlohmann::json> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) found.push_back(nlohmann::json::parse(line));
  }
  return found;
}

// Standard output without the JSON log records: the report lines.
std::string report_of(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{")) lines += line + "\n";
  }
  return lines;
}

const nlohmann::json* record(const std::vector<nlohmann::json>& all, const std::string& message) {
  for (const auto& r : all) {
    if (r["fields"]["message"] == message) return &r;
  }
  return nullptr;
}

class KernelCompileCli : public ::testing::Test {
 protected:
  zyr::test::ProgramResult compile(const std::vector<std::string>& args, const std::string& log = "info") {
    std::vector<std::string> argv = {ZYR_CLI, "kernel-compile"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"ZYR_KERNEL_CACHE", (dir_ / "cache").string()},
                              {"ZYR_LOG", log},
                              {"ZYR_LOG_FORMAT", "json"},
                              {"BRISEN_SDK_ENABLED", kSdk}});
  }

  TempDir dir_;
};

TEST_F(KernelCompileCli, ReportsTheArtifactAndReusesItOnTheSecondRun) {
  auto first = compile({kKernels + "main.bric", (dir_ / "out").string(), "--sdk", kSdk}, "debug");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");

  const auto logs = records(first.out);
  const auto* compiling = record(logs, "compiling kernel");
  ASSERT_TRUE(compiling);
  EXPECT_EQ((*compiling)["level"], "INFO");
  EXPECT_EQ((*compiling)["fields"]["source"], kKernels + "main.bric");
  EXPECT_EQ((*compiling)["fields"]["name"], "main");
  EXPECT_EQ((*compiling)["fields"]["target"], "zyr21");
  const auto* created = record(logs, "kernel artifact created");
  ASSERT_TRUE(created);
  const std::string object = (*created)["fields"]["object"];
  const std::string metadata = (*created)["fields"]["metadata"];
  EXPECT_EQ(fs::path(object).parent_path().parent_path(), dir_ / "cache");

  auto bytes = zyr::read_file(object);
  ASSERT_TRUE(bytes);
  const std::string report = "object=" + object + "\nmetadata=" + metadata +
                             "\nsha256=" + zyr::hex_encode(zyr::sha256(*bytes)) +
                             "\ndefined=main,result\nrelocations=[3, 6, 7, 9]\n";
  EXPECT_EQ(report_of(first.out), report);
  EXPECT_EQ(nlohmann::json::parse(zyr::test::slurp(metadata))["kernel"], "main");
  EXPECT_TRUE(fs::is_directory(dir_ / "out"));

  // Same source, no flags then "-O2", another output directory: a cache hit.
  auto second = compile({kKernels + "main.bric", (dir_ / "second").string(), "--", "-O2"}, "debug");
  ASSERT_EQ(second.status, 0) << second.err;
  const auto again = records(second.out);
  EXPECT_FALSE(record(again, "compiling kernel"));
  const auto* cached = record(again, "using cached kernel artifact");
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["level"], "DEBUG");
  EXPECT_EQ((*cached)["fields"]["name"], "main");
  EXPECT_EQ(report_of(second.out), report);
  EXPECT_FALSE(fs::exists(dir_ / "second"));

  // The cached object is what object-inspect reads.
  auto inspected = run_program({ZYR_CLI, "object-inspect", object}, {{"ZYR_LOG_FORMAT", std::nullopt}});
  ASSERT_EQ(inspected.status, 0) << inspected.err;
  const auto summary = nlohmann::json::parse(zyr::test::report_lines(inspected.out));
  EXPECT_EQ(summary["architecture"], "Tessaron");
  EXPECT_EQ(summary["defined_symbols"], nlohmann::json::array({"main", "result"}));
  EXPECT_EQ(summary["undefined_symbols"], nlohmann::json::array({"coefficients", "scale", "stack_top"}));
  EXPECT_EQ(summary["relocation_types"], nlohmann::json::array({3, 6, 7, 9}));
}

TEST_F(KernelCompileCli, NameDefaultsToTheFileStem) {
  struct Case {
    std::string file;
    std::vector<std::string> extra;
    std::string name;
  };
  const Case cases[] = {
      {"conv.tar.kern", {}, "conv.tar"},
      {".hidden", {}, ".hidden"},
      {"conv.tar.kern", {"--name", "given"}, "given"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A distinct source each time, so that every run compiles and logs.
    const fs::path source = dir_ / std::to_string(n++) / c.file;
    fs::create_directories(source.parent_path());
    write_bytes(source, ".text\nmain: .word " + std::to_string(n) + "\n");
    std::vector<std::string> args = {source.string(), (dir_ / "out").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = compile(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto logs = records(r.out);
    const auto* compiling = record(logs, "compiling kernel");
    ASSERT_TRUE(compiling) << r.out;
    EXPECT_EQ((*compiling)["fields"]["name"], c.name) << c.file;
  }
}

TEST_F(KernelCompileCli, EmptySymbolAndRelocationLists) {
  // Only a mapping symbol: nothing counts as defined; no relocations.
  write_bytes(dir_ / "empty.bric", ".text\n$x: .word 1\n");
  auto r = compile({(dir_ / "empty.bric").string(), (dir_ / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = report_of(r.out);
  EXPECT_NE(report.find("\ndefined=\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nrelocations=[]\n"), std::string::npos) << report;
}

TEST_F(KernelCompileCli, SourceErrorPassesThroughAndPrintsNoReport) {
  const std::string source = (dir_ / "bad.bric").string();
  write_bytes(source, ".text\n.word 1\n.wrod 2\n");
  auto r = compile({source, (dir_ / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, source + ":3: unknown directive .wrod\nError: tool failed: bric exited with exit status: 1\n");
  EXPECT_EQ(report_of(r.out), "");
  for (const auto& rec : records(r.out)) EXPECT_NE(rec["fields"]["message"], "command completed");
}

TEST_F(KernelCompileCli, ObjectForAnotherMachineFailsWithTheMachineMessage) {
  write_bytes(dir_ / "other.bric", ".machine 40\n.text\nmain: .word 1\n");
  auto r = compile({(dir_ / "other.bric").string(), (dir_ / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: link error: ELF machine 0x28 is not Tessaron\n");
  EXPECT_EQ(report_of(r.out), "");
}

TEST_F(KernelCompileCli, MissingSourceAndMissingSdk) {
  auto source = compile({(dir_ / "none.bric").string(), (dir_ / "out").string()});
  EXPECT_EQ(source.status, 1);
  EXPECT_EQ(source.err,
            "Error: I/O error: No such file or directory (os error 2)\n\nCaused by:\n"
            "    No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  write_bytes(dir_ / "k.bric", ".text\n");
  auto sdk = compile({(dir_ / "k.bric").string(), (dir_ / "out").string(), "--sdk", (dir_ / "nosdk").string()});
  EXPECT_EQ(sdk.status, 1);
  EXPECT_NE(sdk.err.find("I/O error: No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "cache"));
}

// The example kernels, compiled from source, link into one image with the
// entry symbol main: scale and table are kept only because main's
// relocations reach them, and the patched words hold the linked addresses.
TEST_F(KernelCompileCli, ExampleKernelsCompileLinkAndInspect) {
  std::vector<std::string> objects;
  for (const char* kernel : {"main", "scale", "table"}) {
    auto r = compile({kKernels + kernel + ".bric", (dir_ / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = report_of(r.out);
    const auto at = report.find("object=");
    ASSERT_NE(at, std::string::npos);
    objects.push_back(report.substr(at + 7, report.find('\n', at) - at - 7));
  }
  const std::string image = (dir_ / "image.bin").string();
  std::vector<std::string> argv = {ZYR_CLI, "object-link"};
  argv.insert(argv.end(), objects.begin(), objects.end());
  argv.insert(argv.end(), {"-o", image, "--entry", "main", "--symbol", "stack_top=0x7fff0"});
  auto linked = run_program(argv, {{"ZYR_LOG_FORMAT", std::nullopt}});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // main .text 0x4c000 (20 bytes), main .bss 0x4c014, scale .text 0x4c018,
  // table .rodata 0x4c030 (aligned to 16); main, result, scale, scale_done,
  // coefficients and the external stack_top.
  EXPECT_EQ(zyr::test::report_lines(linked.out), "base=0x4c000 entry=0x4c000 bytes=64 symbols=6\n");

  auto bytes = zyr::read_file(image);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 64u);
  const auto word = [&](std::size_t at) {
    return std::uint32_t((*bytes)[at]) | std::uint32_t((*bytes)[at + 1]) << 8 | std::uint32_t((*bytes)[at + 2]) << 16 |
           std::uint32_t((*bytes)[at + 3]) << 24;
  };
  EXPECT_EQ(word(0), 0x1a07fff0u);     // type 3: stack_top in bits 0-19
  EXPECT_EQ(word(4), 0x2c013006u);     // type 7: scale at 0x4c018, as a word address
  EXPECT_EQ(word(8), 0x30a0000eu);     // type 9: coefficients+8, (0x4c038 - base) / 4
  EXPECT_EQ(word(12), 0x44000005u);    // type 6: result, (0x4c014 - base) / 4
  EXPECT_EQ(word(0x18), 0x3010000cu);  // scale's type 9: coefficients
  EXPECT_EQ(word(0x20), 0x2d013009u);  // scale's type 7: scale_done at 0x4c024
  EXPECT_EQ(word(0x30), 3u);           // the coefficients themselves
  EXPECT_EQ(word(0x3c), 11u);
}

TEST_F(KernelCompileCli, FlagsOnlyAfterTheSeparator) {
  auto r = compile({kKernels + "main.bric", (dir_ / "out").string(), "-O3"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
