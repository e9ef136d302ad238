// The package-inspect command as a user runs it.
#include "common/output_faults.hpp"
#include "common/run_program.hpp"
#include "package_fixtures.hpp"

namespace zyr::package::test {
namespace {

using zyr::test::report_lines;
using zyr::test::run_program;
using zyr::test::TempDir;

// Serializes the package and writes it into dir, returning the path as a string so a test can
// place it directly in an argument list; calling it again with the same name overwrites the
// earlier file.
std::string write(const TempDir& dir, const RawPackage& p, const std::string& name = "app.pkg") {
  const auto bytes = package_writer::serialize(p);
  zyr::test::write_bytes(dir / name, std::string(bytes.begin(), bytes.end()));
  return (dir / name).string();
}

TEST(PackageInspect, SummaryOnly) {
  TempDir dir;
  auto b = base_builder();
  b.compression = Compression::Zstd;  // storedBytes counts decoded bytes
  const auto r = run_program({ZYR_CLI, "package-inspect", write(dir, b.build())});
  EXPECT_EQ(r.status, 0) << r.err;
  // 96 is blob A's 64 bytes plus blob C's 32. Tile 2 reuses A, so blobs=2 rather than four
  // segments' worth, and with zstd storage the count still matches the decoded lengths.
  EXPECT_EQ(report_lines(r.out),
            "producer=test compiler 1.0 tiles=2 blobs=2 storedBytes=96 inputs=1 outputs=1 weights=1 entries=1 "
            "calls=1\n");
  EXPECT_EQ(r.err, "");
}

TEST(PackageInspect, BindingsAndTileInThatOrder) {
  TempDir dir;
  auto b = base_builder();
  b.inputs[0].name = "in \"x\"\\\t";
  // Tile 9 has no segments; it raises the count to tiles=3 and is used below to show that a tile
  // without segments still prints its header line.
  b.add_tile(9, 0x4c000, 0x4c004, 0x4c008);
  // Options sit before and after the path, yet the report keeps one fixed order: summary, then
  // bindings, then the tile.
  const auto r = run_program({ZYR_CLI, "package-inspect", "--tile", "1", write(dir, b.build()), "--bindings"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out),
            "producer=test compiler 1.0 tiles=3 blobs=2 storedBytes=96 inputs=1 outputs=1 weights=1 entries=1 calls=1\n"
            "binding kind=input name=\"in \\\"x\\\"\\\\\\t\" dtype=f32 shape=[2, 2] slices=1\n"
            "binding kind=output name=\"y\" dtype=f32 shape=[4] slices=1\n"
            "binding kind=weight name=\"w\" dtype=u8 shape=[] slices=1\n"
            "tile=1 entry=0x4c010 command=0x4c100 diagnostic=0x4c200 segments=2\n"
            "segment address=0x4c000 memorySize=256 fileSize=64 flags=0x0\n"
            "segment address=0x4d000 memorySize=32 fileSize=32 flags=0x0\n");

  // Reuses the file written above, this time with --tile placed after the path.
  const auto empty = run_program({ZYR_CLI, "package-inspect", (dir / "app.pkg").string(), "--tile", "9"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(
      report_lines(empty.out).ends_with("tile=9 entry=0x4c000 command=0x4c004 diagnostic=0x4c008 segments=0\n"));
}

TEST(PackageInspect, MissingTileFailsAfterTheLinesAlreadyPrinted) {
  TempDir dir;
  const auto r =
      run_program({ZYR_CLI, "package-inspect", write(dir, base_builder().build()), "--bindings", "--tile", "4"});
  EXPECT_EQ(r.status, 1);
  const std::string lines = report_lines(r.out);
  // Four lines means the summary plus three bindings. They are printed before the tile lookup
  // fails, so exit status 1 arrives together with partial output.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
  EXPECT_TRUE(lines.starts_with("producer="));
  EXPECT_TRUE(report_lines(r.out).ends_with("binding kind=weight name=\"w\" dtype=u8 shape=[] slices=1\n"));
  EXPECT_EQ(r.err, "Error: package has no physical tile 4\n");
}

TEST(PackageInspect, FailuresPrintNoReport) {
  TempDir dir;
  // A missing file fails before any report line, and the OS error text and code are passed
  // through.
  const auto missing = run_program({ZYR_CLI, "package-inspect", (dir / "none.pkg").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: No such file or directory (os error 2)\n");
  EXPECT_EQ(report_lines(missing.out), "");

  RawPackage p = base_builder().build();
  // Moving tile 2's first segment one byte below 0x4c000 makes validation fail. The error names
  // tile 2 although only tile 1 was asked for, so the whole package is validated before anything
  // is printed.
  p.tiles[1].segments[0].address = 0x4bfff;
  const auto invalid = run_program({ZYR_CLI, "package-inspect", write(dir, p), "--tile", "1"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Error: invalid package: invalid segment on tile 2\n");
  EXPECT_EQ(report_lines(invalid.out), "");

  RawPackage z = base_builder().build();
  // Codec 1 marks the blob as zstd; six bytes that are not a frame fail while decoding, and the
  // cause chain repeats the decoder's message.
  z.blobs[0].codec = 1;
  z.blobs[0].data = {1, 2, 3, 4, 5, 6};
  const auto io = run_program({ZYR_CLI, "package-inspect", write(dir, z)});
  EXPECT_EQ(io.status, 1);
  EXPECT_EQ(io.err,
            "Error: I/O error: zstd data is not a sequence of well-formed frames\n\nCaused by:\n"
            "    zstd data is not a sequence of well-formed frames\n");

  // Text that is not a message fails in the Cap'n Proto decoder. Only the prefix and the
  // cause-chain shape are checked, since the detail comes from the library.
  zyr::test::write_bytes(dir / "garbage.pkg", "not a package at all");
  const auto garbage = run_program({ZYR_CLI, "package-inspect", (dir / "garbage.pkg").string()});
  EXPECT_EQ(garbage.status, 1);
  EXPECT_TRUE(garbage.err.starts_with("Error: Cap'n Proto error: ")) << garbage.err;
  EXPECT_NE(garbage.err.find("\n\nCaused by:\n    "), std::string::npos);
}

// Stored texts outside quotes keep the report to its lines: a newline in
// the producer cannot forge a report line, an escape sequence cannot reach
// the terminal; ordinary text, quote marks and backslashes stay as they are.
TEST(PackageInspect, StoredTextsStayOnTheirLine) {
  TempDir dir;
  const struct {
    std::string producer;
    std::string dtype;
    std::string shown_producer;
    std::string shown_dtype;
  } cases[] = {
      {"zyrc 2.0 \"beta\" C:\\sdk", "f32", "zyrc 2.0 \"beta\" C:\\sdk", "f32"},
      {"evil 1.0\ntiles=64 load=PASS", "f32\r\n", "evil 1.0\\ntiles=64 load=PASS", "f32\\r\\n"},
      {"\x1b]0;owned\x07\x1b[2J", "u8\x1b[31m", "\\u{1b}]0;owned\\u{7}\\u{1b}[2J", "u8\\u{1b}[31m"},
      {"c1 \xc2\x9b"
       "2J",
       "bf16", "c1 \\u{9b}2J", "bf16"},
  };
  for (const auto& c : cases) {
    auto b = base_builder();
    b.compiler_version = c.producer;
    b.inputs[0].dtype = c.dtype;
    const auto r = run_program({ZYR_CLI, "package-inspect", write(dir, b.build()), "--bindings"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lines = report_lines(r.out);
    EXPECT_TRUE(lines.starts_with("producer=" + c.shown_producer + " tiles=2 blobs=2 ")) << lines;
    EXPECT_NE(lines.find("\nbinding kind=input name=\"x\" dtype=" + c.shown_dtype + " shape=[2, 2]"), std::string::npos)
        << lines;
    // Exactly four lines, the summary plus three bindings, proves no stored newline opened an
    // extra line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_EQ(lines.find('\x1b'), std::string::npos);
  }
}

// Standard output is pointed at a device that reports no space, so the failed write alone decides
// exit status 1.
TEST(PackageInspect, ReportToAFullDeviceIsAWriteError) {
  TempDir dir;
  const auto r = zyr::test::run_with_faults({ZYR_CLI, "package-inspect", write(dir, base_builder().build())},
                                            {.stdout_target = zyr::test::StdoutTarget::FullDevice});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: write error: No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace zyr::package::test
