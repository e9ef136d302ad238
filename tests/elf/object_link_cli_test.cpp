// object-link as a user runs it: the report line, the image file, the
// options the flow derives from the command line, the debug records of the
// linker, and that a failed link writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/pipe_input.hpp"
#include "common/run_program.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using zyr::test::report_lines;
using zyr::test::run_program;
using zyr::test::slurp;
using zyr::test::TempDir;

// Same byte-for-byte conversion as in the inspect tests, needed because write_bytes stores a
// string.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// kernel.o: main (8 bytes of code) relocating (type 4) against `mailbox`,
// an undefined symbol, and against `helper` in lib.o.
struct Kernel {
  // Declared before the path members so it is constructed first; the paths below are initialized
  // from it in declaration order.
  TempDir dir;
  std::string kernel = (dir / "kernel.o").string();
  std::string lib = (dir / "lib.o").string();
  std::string out = (dir / "image.bin").string();
  Kernel() {
    ObjectBuilder k;
    const auto text = k.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
    k.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
    const auto mailbox = k.add_symbol("mailbox", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
    const auto helper = k.add_symbol("helper", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
    // Both relocations are type 4, at offsets 0 and 4 of main's 8 bytes; the link tests read those
    // two words back as the resolved addresses of mailbox and helper.
    k.add_relocations(text, Encoding::Rela, {{0, 4, mailbox, 0}, {4, 4, helper, 0}});
    zyr::test::write_bytes(kernel, as_text(k.build()));
    ObjectBuilder l;
    // lib's .text is one word aligned to 16, so after kernel's 8 bytes at 0x4c000 it lands at
    // 0x4c010, and the image is 16 + 4 = 20 bytes.
    const auto ltext = l.add_section(".text", SHT_PROGBITS, kText, words({0xcafef00d}), 16);
    l.add_symbol("helper", ltext, 0, STB_GLOBAL, STT_FUNC);
    zyr::test::write_bytes(lib, as_text(l.build()));
  }
};

TEST(ObjectLinkCli, LinksWritesAndReports) {
  Kernel k;
  const auto r = run_program(
      {ZYR_CLI, "object-link", k.kernel, k.lib, "-o", k.out, "--entry", "main", "--symbol", "mailbox=0x7f000"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Entry equals the base because main starts kernel's .text; symbols=3 counts main, helper and
  // mailbox.
  EXPECT_EQ(report_lines(r.out), "base=0x4c000 entry=0x4c000 bytes=20 symbols=3\n");
  const std::string image = slurp(k.out);
  ASSERT_EQ(image.size(), 20u);
  const std::vector<std::uint8_t> bytes(image.begin(), image.end());
  // Word 0 holds the --symbol value given for mailbox, word 4 holds helper's address, and offset
  // 16 holds lib's code word copied unchanged.
  EXPECT_EQ(get_u32(bytes, 0), 0x7f000u);
  EXPECT_EQ(get_u32(bytes, 4), 0x4c010u);
  EXPECT_EQ(get_u32(bytes, 16), 0xcafef00du);
}

TEST(ObjectLinkCli, BaseMovesPlacementButNotTheImageBase) {
  Kernel k;
  // --base 0x50000 moves the placement (entry 0x50000, helper 0x50010) while the reported base
  // stays 0x4c000; mailbox is given twice so the image shows which value is kept.
  const auto r = run_program({ZYR_CLI, "object-link", k.kernel, k.lib, "-o", k.out, "--entry", "main", "--base",
                              "0x50000", "--symbol", "mailbox=1", "--symbol", "mailbox=0x60000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), "base=0x4c000 entry=0x50000 bytes=20 symbols=3\n");
  const std::string image = slurp(k.out);
  const std::vector<std::uint8_t> bytes(image.begin(), image.end());
  EXPECT_EQ(get_u32(bytes, 0), 0x60000u) << "the later --symbol wins";
  EXPECT_EQ(get_u32(bytes, 4), 0x50010u);
}

TEST(ObjectLinkCli, LogsTheLinkerStagesAtDebugLevel) {
  Kernel k;
  const auto r = run_program({ZYR_CLI, "object-link", k.kernel, k.lib, "-o", k.out, "--entry", "main", "--base",
                              "0x50000", "--symbol", "mailbox=0x7f000"},
                             {{"ZYR_LOG", "debug"}, {"ZYR_LOG_FORMAT", "json"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, nlohmann::json> records;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{")) continue;
    const auto record = nlohmann::json::parse(line);
    records[record["fields"]["message"].get<std::string>()] = record["fields"];
  }
  ASSERT_TRUE(records.contains("linking tile image"));
  const auto& start = records["linking tile image"];
  EXPECT_EQ(start["objects"], 2);
  EXPECT_EQ(start["relocation_base"], "0x4c000");
  // In decimal: 327680 is 0x50000, the --base given, and 524288 is 0x80000.
  EXPECT_EQ(start["regions"], "[(327680, 524288)]");
  EXPECT_EQ(start["entry"], "main");
  // The only two sections with content, kernel's and lib's .text, are both counted as retained.
  EXPECT_EQ(records["retained reachable sections"]["sections"], 2);
  // Decimal addresses: main 327680 = 0x50000, helper 327696 = 0x50010, mailbox 520192 = 0x7f000
  // from --symbol.
  EXPECT_EQ(records["resolved linked symbols"]["symbols"], R"({"helper": 327696, "mailbox": 520192, "main": 327680})");
  const auto& done = records["tile image linked"];
  EXPECT_EQ(done["bytes"], 20);
  EXPECT_EQ(done["symbols"], 3);
  EXPECT_EQ(done["entry"], "0x50000");
}

TEST(ObjectLinkCli, FailedLinkWritesNothing) {
  Kernel k;
  // No --symbol: mailbox stays undefined.
  const auto r = run_program({ZYR_CLI, "object-link", k.kernel, k.lib, "-o", k.out, "--entry", "main"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: link error: undefined symbol mailbox\n");
  EXPECT_EQ(report_lines(r.out), "");
  EXPECT_FALSE(std::filesystem::exists(k.out));

  // An existing output is left as it was.
  zyr::test::write_bytes(k.out, "previous");
  // This run links kernel.o alone with an entry no object defines; the earlier output text must
  // survive the failure unchanged.
  const auto again = run_program({ZYR_CLI, "object-link", k.kernel, "-o", k.out, "--entry", "nope"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: link error: missing retained symbol nope\n");
  EXPECT_EQ(slurp(k.out), "previous");
}

TEST(ObjectLinkCli, UnreadableObjectNamesItsPath) {
  Kernel k;
  const auto missing = (k.dir / "missing.o").string();
  // The missing path sits between two readable objects; the error names it, and no image appears.
  const auto r = run_program({ZYR_CLI, "object-link", k.kernel, missing, k.lib, "-o", k.out, "--entry", "main"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_FALSE(std::filesystem::exists(k.out));
}

// Objects may come through pipes; an endless device ends in an error naming
// it after a bounded read (64 MiB), and nothing is written.
TEST(ObjectLinkCli, ObjectsFromPipesAndEndlessDevices) {
  Kernel k;
  const auto kernel = slurp(k.kernel), lib = slurp(k.lib);
  // Each PipeInput serves the object's bytes through a pipe path, so the linker reads these inputs
  // as streams rather than regular files.
  zyr::test::PipeInput kernel_pipe({kernel.begin(), kernel.end()}), lib_pipe({lib.begin(), lib.end()});
  const auto ok = run_program({ZYR_CLI, "object-link", kernel_pipe.path(), lib_pipe.path(), "-o", k.out, "--entry",
                               "main", "--symbol", "mailbox=0x7f000"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  for (const std::string device : {"/dev/zero", "/dev/urandom"}) {
    // A fresh output path, apart from the image the pipe link just wrote, so the existence check
    // sees only what the failing run did.
    const auto out = (k.dir / "other.bin").string();
    const auto r = run_program({ZYR_CLI, "object-link", k.kernel, device, "-o", out, "--entry", "main"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: read " + device + "\n\nCaused by:\n    " + device +
                         ": input exceeds 67108864 bytes, the most an object file may take\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(ObjectLinkCli, WriteFailureNamesTheOutput) {
  Kernel k;
  // The parent directory does not exist, so only the final write can fail; the error names the
  // output path with the operating system's cause.
  const auto out = (k.dir / "no-such-directory" / "image.bin").string();
  const auto r = run_program(
      {ZYR_CLI, "object-link", k.kernel, k.lib, "-o", out, "--entry", "main", "--symbol", "mailbox=0x7f000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write " + out + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(ObjectLinkCli, BaseAboveTheRegionEndIsAnInvalidRegion) {
  Kernel k;
  // mailbox is defined here, so the refusal comes from --base 0x80000 alone, the value seen as the
  // region end in the debug log.
  const auto r = run_program({ZYR_CLI, "object-link", k.kernel, k.lib, "-o", k.out, "--entry", "main", "--base",
                              "0x80000", "--symbol", "mailbox=0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: link error: invalid executable region\n");
}

}  // namespace
}  // namespace zyr::elf
