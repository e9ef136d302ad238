// object-inspect as a user runs it: the JSON document on standard output,
// errors with their causes on standard error, exit statuses.
#include <gtest/gtest.h>

#include "common/run_program.hpp"
#include "elf_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;
using zyr::test::report_lines;
using zyr::test::run_program;
using zyr::test::TempDir;

// Copies the builder's bytes into a std::string one char per byte, zero bytes included, because
// write_bytes takes text and must store the object unchanged.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The one relocation section holds types 7 and 4, which the report lists sorted as 4, 7; defined
// symbols are sorted by name, so main comes before table; sections keep header order, with the
// builder's relocation, symbol and name tables after the two sections added here.
TEST(ObjectInspectCli, PrintsTheSummary) {
  ObjectBuilder b;
  const auto text = b.add_section(".text", SHT_PROGBITS, kText, zeros(16), 4);
  const auto data = b.add_section(".data", SHT_PROGBITS, kData, zeros(8), 4);
  const auto table = b.add_symbol("table", data, 0, STB_LOCAL, STT_OBJECT);
  b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC);
  const auto helper = b.add_symbol("helper", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  b.add_relocations(text, Encoding::Rela, {{0, 7, helper, 0}, {4, 4, table, 4}});
  TempDir dir;
  zyr::test::write_bytes(dir / "k.o", as_text(b.build()));

  const auto r = run_program({ZYR_CLI, "object-inspect", (dir / "k.o").string()});
  // Streaming the standard error text on failure shows the tool's own explanation instead of only
  // the status.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(report_lines(r.out), R"({
  "architecture": "Tessaron",
  "sections": [
    ".text",
    ".data",
    ".rela.text",
    ".symtab",
    ".strtab",
    ".shstrtab"
  ],
  "defined_symbols": [
    "main",
    "table"
  ],
  "undefined_symbols": [
    "helper"
  ],
  "relocation_types": [
    4,
    7
  ]
}
)");
}

TEST(ObjectInspectCli, MissingFileNamesThePathAndTheCause) {
  TempDir dir;
  const auto path = (dir / "missing.o").string();
  const auto r = run_program({ZYR_CLI, "object-inspect", path});
  EXPECT_EQ(r.status, 1);
  // The top line names the path that failed, and the cause line carries the operating system's
  // message with its errno.
  EXPECT_EQ(r.err, "Error: read " + path + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(report_lines(r.out), "");
}

TEST(ObjectInspectCli, EndlessDevicesEndInAnErrorNamingThem) {
  // Neither device ever ends, so the read must stop at the 67108864-byte (64 MiB) limit and fail
  // naming the device, rather than grow without bound; nothing may reach standard output.
  for (const std::string device : {"/dev/zero", "/dev/urandom"}) {
    const auto r = run_program({ZYR_CLI, "object-inspect", device});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: read " + device + "\n\nCaused by:\n    " + device +
                         ": input exceeds 67108864 bytes, the most an object file may take\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(ObjectInspectCli, RefusedObjectsFailWithStatusOne) {
  TempDir dir;
  ObjectBuilder b;
  // 40 is 0x28 in hex, which is how the error message prints the machine.
  b.set_machine(40);
  zyr::test::write_bytes(dir / "arm.o", as_text(b.build()));
  auto r = run_program({ZYR_CLI, "object-inspect", (dir / "arm.o").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: link error: ELF machine 0x28 is not Tessaron\n");

  ObjectBuilder good;
  auto bytes = good.build();
  // An otherwise valid object whose section header offset points far past its end passes the
  // header gates and fails in the reader; the reader's text then appears both as the top message
  // and as its cause.
  put_u32(bytes, kShoff, 0x7fffffff);
  zyr::test::write_bytes(dir / "bad.o", as_text(bytes));
  r = run_program({ZYR_CLI, "object-inspect", (dir / "bad.o").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: object error: section header table lies outside the object\n\nCaused by:\n"
            "    section header table lies outside the object\n");
}

}  // namespace
}  // namespace zyr::elf
