// The bound on decoded blob content: all blobs together may decode to at
// most the tile memory of the package's tiles, and a blob that would pass it
// is refused before its buffer exists. Bombs are built by hand as zstd
// frames of RLE blocks (four bytes per 128 KiB), so a 4 GiB blob costs a
// 128 KiB package and no compression time. Also: streams, endless devices
// and a package that shrinks while it is read.
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_process.hpp"
#include "common/pipe_input.hpp"
#include "common/run_program.hpp"
#include "package_fixtures.hpp"

namespace zyr::package::test {
namespace {

using zyr::test::in_child;
using zyr::test::run_program;
using zyr::test::TempDir;

constexpr std::uint32_t kBlock = 128 * 1024;

// One zstd frame of RLE blocks producing `size` copies of `byte`; the frame
// header declares the content size when `declare` is set.
std::vector<std::uint8_t> rle_frame(std::uint64_t size, std::uint8_t byte, bool declare) {
  std::vector<std::uint8_t> f = {0x28, 0xB5, 0x2F, 0xFD};
  f.push_back(declare ? 0xC0 : 0x00);  // content size in 8 bytes, or none; a window descriptor follows
  f.push_back(0x38);                   // window of 128 KiB
  if (declare) {
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  }
  std::uint64_t left = size;
  do {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kBlock));
    left -= n;
    const std::uint32_t header = n << 3 | 1u << 1 | (left == 0 ? 1u : 0u);
    f.insert(f.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                       static_cast<std::uint8_t>(header >> 16), byte});
  } while (left != 0);
  return f;
}

std::vector<std::uint8_t> digest_of(std::uint64_t size, std::uint8_t byte) {
  const auto d = sha256(std::vector<std::uint8_t>(static_cast<std::size_t>(size), byte));
  return {d.begin(), d.end()};
}

// The base package (two tiles, 96 bytes of blobs) with one more blob.
RawPackage with_blob(RawBlob blob) {
  RawPackage p = base_builder().build();
  p.blobs.push_back(std::move(blob));
  package_writer::seal(p);
  return p;
}

constexpr std::uint64_t kBudget = 2 * std::uint64_t{kTileMemorySize};
constexpr std::uint64_t kLeft = kBudget - 96;

TEST(BlobBound, DecodedContentStaysWithinTheTileMemoryOfThePackage) {
  const auto message = [](std::uint64_t size) {
    return "invalid package: blob 2 may decode to " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kLeft) + " bytes of tile memory left of the " + std::to_string(kBudget) +
           " bytes that 2 tile images can hold";
  };
  const std::uint64_t bomb = std::uint64_t{1} << 32;
  struct Case {
    std::string name;
    RawPackage package;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"zstd blob filling the rest of tile memory",
       with_blob({digest_of(kLeft, 7), kLeft, 1, rle_frame(kLeft, 7, true)}), "ok"},
      {"zstd blob one byte more", with_blob({digest_of(kLeft + 1, 7), kLeft + 1, 1, rle_frame(kLeft + 1, 7, true)}),
       message(kLeft + 1)},
      {"4 GiB bomb without a declared size", with_blob({digest_of(1, 7), bomb, 1, rle_frame(bomb, 7, false)}),
       message(bomb)},
      {"4 GiB bomb declaring its size", with_blob({digest_of(1, 7), bomb, 1, rle_frame(bomb, 7, true)}), message(bomb)},
      // uncompressedSize caps the buffer first: the bound is not reached and
      // the content that does not fit is the decoder's error, as before.
      {"4 GiB frame in a 100-byte blob", with_blob({digest_of(1, 7), 100, 1, rle_frame(bomb, 7, false)}),
       "I/O error: Destination buffer is too small"},
      {"raw blob one byte more", with_blob({digest_of(kLeft + 1, 7), 0, 0, std::vector<std::uint8_t>(kLeft + 1, 7)}),
       message(kLeft + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(read_package(c.package)), c.outcome);
  }
}

TEST(BlobBound, PackageWithoutTilesIsBoundedAsOneAndStillRefusedForHavingNone) {
  RawPackage p;
  p.blobs = {RawBlob{digest_of(100, 1), 100, 1, rle_frame(100, 1, true)}};
  package_writer::seal(p);
  EXPECT_EQ(outcome(read_package(p)), "invalid package: application has no tiles");
  p.blobs = {
      RawBlob{digest_of(kTileMemorySize + 1, 1), kTileMemorySize + 1, 1, rle_frame(kTileMemorySize + 1, 1, true)}};
  package_writer::seal(p);
  EXPECT_EQ(outcome(read_package(p)),
            "invalid package: blob 0 may decode to 638977 bytes, more than the 638976 bytes of tile memory left of "
            "the 638976 bytes that 1 tile image can hold");
}

TEST(BlobBound, PackageInspectRefusesABombBeforeDecodingIt) {
  TempDir dir;
  const std::uint64_t bomb = std::uint64_t{1} << 32;
  const auto bytes = package_writer::serialize(with_blob({digest_of(1, 7), bomb, 1, rle_frame(bomb, 7, false)}));
  EXPECT_LT(bytes.size(), 140u * 1024);
  zyr::test::write_bytes(dir / "bomb.pkg", std::string(bytes.begin(), bytes.end()));
  const auto r = run_program({ZYR_CLI, "package-inspect", (dir / "bomb.pkg").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: invalid package: blob 2 may decode to 4294967296 bytes, more than the " +
                       std::to_string(kLeft) + " bytes of tile memory left of the " + std::to_string(kBudget) +
                       " bytes that 2 tile images can hold\n");
}

TEST(PackageStreams, PipesWorkAndEndlessDevicesEndInAnError) {
  const auto bytes = package_writer::serialize(base_builder().build());
  auto with_trailer = bytes;
  with_trailer.resize(bytes.size() + 4096, 0xEE);  // not read: the segment table says where the message ends
  zyr::test::PipeInput pipe(bytes), trailed(with_trailer);
  struct Case {
    std::string path;
    int status;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {pipe.path(), 0, ""},
      {trailed.path(), 0, ""},
      // Zeros are an empty one-segment message; random bytes claim a table
      // of hundreds of millions of segments and are read no further.
      {"/dev/zero", 1, "Error: Cap'n Proto error: "},
      {"/dev/urandom", 1, "Error: Cap'n Proto error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = run_program({ZYR_CLI, "package-inspect", c.path});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
  }
}

TEST(PackageStreams, StreamDeclaringMoreThanPhysicalMemoryIsRefused) {
  // One segment of 2^32 - 1 words (32 GiB) per table entry, 511 entries.
  std::vector<std::uint8_t> table(4 + 511 * 4, 0xFF);
  table[0] = 0xFE;
  table[1] = 0x01;
  table[2] = table[3] = 0;  // 510 + 1 segments
  table.resize(table.size() + 4, 0);
  zyr::test::PipeInput pipe(table);
  const int fd = ::open(pipe.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto r = Application::read(fd, pipe.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PackageError::Kind::Io);
  EXPECT_NE(r.error().message().find(pipe.path() + ": input declares "), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("a package may take"), std::string::npos) << r.error().message();
}

TEST(PackageMapping, PackageThatShrinksWhileReadIsAnIoErrorNamingIt) {
  TempDir dir;
  const std::string path = (dir / "app.pkg").string();
  auto b = base_builder();
  b.compression = Compression::Raw;
  auto& t = b.add_tile(3);
  b.add_segment(t, 0x4c000, pattern(5 * 4096, 9));  // the package spans several pages
  const auto bytes = package_writer::serialize(b.build());
  zyr::test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
  const int status = in_child([&] {
    auto file = MappedFile::open(path);
    if (!file || !file->mapped() || file->bytes().size() < 5 * 4096) return 10;
    if (::truncate(path.c_str(), 4096) != 0) return 11;
    const auto r = Application::read_mapped(std::move(*file));
    if (r) return 12;
    return r.error().message() == "I/O error: " + path + ": file shrank while it was being read" ? 0 : 13;
  });
  EXPECT_EQ(status, 0) << "13: wrong error; 128 + N: ended by signal N";
}

}  // namespace
}  // namespace zyr::package::test
