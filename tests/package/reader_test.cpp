// Application::read: the message, the header, blobs, texts, enums, and the
// order in which problems are found.
#include <fcntl.h>
#include <unistd.h>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <zstd.h>

#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/run_program.hpp"
#include "package/blob_decode.hpp"
#include "package/schema/application.capnp.h"
#include "package_fixtures.hpp"

namespace zyr::package::test {
namespace {

// Registering through a namespace-scope initializer adds the environment before any test runs, so
// the reader's INFO logging is off for every test in this file.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// The base package whose blobs are stored as zstd frames.
RawPackage base_package(Compression c = Compression::Zstd) {
  // Same tiles, bindings and blob contents as base_builder; only the stored encoding changes. The
  // zstd default makes most tests decode real frames.
  auto b = base_builder();
  b.compression = c;
  return b.build();
}

std::vector<std::uint8_t> zstd_frame(std::span<const std::uint8_t> content) {
  // Compresses at level 3 and keeps only the frame bytes of the encoded blob record.
  return package_writer::encode_blob(content, Compression::Zstd, 3).data;
}

// A zstd frame whose header does not state the content size.
std::vector<std::uint8_t> zstd_stream_frame(std::span<const std::uint8_t> content) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  // The compress bound plus 64 spare bytes lets the single ZSTD_e_end call finish the whole frame
  // in one pass.
  std::vector<std::uint8_t> out(ZSTD_compressBound(content.size()) + 64);
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  ZSTD_inBuffer i{content.data(), content.size(), 0};
  ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  // Confirms the frame lacks a content size, so a reader of it cannot take the output length from
  // the frame header.
  EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  return out;
}

// A package whose one tile uses blob 0 (`content`), stored as `blob`.
RawPackage one_blob_package(std::span<const std::uint8_t> content, RawBlob blob) {
  PackageBuilder b;
  auto& t = b.add_tile(0);
  b.add_segment(t, 0x4c000, content);
  RawPackage p = b.build();
  // The tile stays valid because its segment still refers to content; only the blob record is
  // swapped.
  p.blobs = {std::move(blob)};
  // seal brings the build digest back in line with the swapped blob, so any failure comes from the
  // blob itself.
  package_writer::seal(p);
  return p;
}

RawBlob zstd_blob(std::span<const std::uint8_t> content, std::vector<std::uint8_t> frame, std::uint64_t size) {
  // The digest is taken over the decoded content, not the frame. Codec 1 marks zstd, and size is
  // the declared uncompressedSize, which cases set exact, too small, too large or to UINT64_MAX.
  const auto d = sha256(content);
  return RawBlob{{d.begin(), d.end()}, size, 1, std::move(frame)};
}

TEST(Read, BasePackageReadsBackAsWritten) {
  const PackageBuilder b = base_builder();
  auto app = read_package(b.build());
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->compiler_version, "test compiler 1.0");
  ASSERT_EQ(app->blobs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(
        std::equal(app->blobs[i].bytes.begin(), app->blobs[i].bytes.end(), b.blobs()[i].begin(), b.blobs()[i].end()));
    EXPECT_EQ(app->blobs[i].digest, sha256(b.blobs()[i]));
    // blob_indices maps each blob's digest back to its position in blobs.
    EXPECT_EQ(app->blob_indices.at(app->blobs[i].digest), i);
  }
  EXPECT_EQ(app->tiles, b.tiles);
  EXPECT_EQ(app->inputs, b.inputs);
  EXPECT_EQ(app->outputs, b.outputs);
  EXPECT_EQ(app->weights, b.weights);
  EXPECT_EQ(app->host_exchange, b.host_exchange);
  EXPECT_EQ(app->entry_points, b.entry_points);
  EXPECT_EQ(app->device_config_writes, b.device_config_writes);
}

// One named change to the base package and the exact outcome text it must produce, with "ok" for
// success.
struct Case {
  const char* name;
  std::function<void(RawPackage&)> change;
  const char* message;
};

// Each case starts from a fresh base package, so one case's change never carries into the next.
void expect_cases(const std::vector<Case>& cases, Compression compression = Compression::Zstd) {
  for (const auto& c : cases) {
    RawPackage p = base_package(compression);
    c.change(p);
    EXPECT_EQ(outcome(read_package(p)), c.message) << c.name;
  }
}

// Every header row also carries a corrupt first blob: the header is checked
// before any blob is decoded.
TEST(Read, HeaderMismatchesAreRefusedBeforeAnyBlob) {
  // Twelve 0x55 bytes cannot decode, so every row expecting a header message shows that the header
  // is rejected before blob 0 is touched.
  const auto corrupt = [](RawPackage& p) { p.blobs[0].data.assign(12, 0x55); };
  std::vector<Case> cases = {
      {"schema version 1", [](RawPackage& p) { p.schema_version = 1; }, "invalid package: incompatible package header"},
      {"schema version 3", [](RawPackage& p) { p.schema_version = 3; }, "invalid package: incompatible package header"},
      {"target in upper case", [](RawPackage& p) { p.target = "ZYR21"; },
       "invalid package: incompatible package header"},
      {"target with a trailing blank", [](RawPackage& p) { p.target = "zyr21 "; },
       "invalid package: incompatible package header"},
      {"empty target", [](RawPackage& p) { p.target = ""; }, "invalid package: incompatible package header"},
      {"tile memory base", [](RawPackage& p) { p.tile_memory_base = 0x4c004; },
       "invalid package: incompatible package header"},
      {"tile memory size", [](RawPackage& p) { p.tile_memory_size = 0x9c001; },
       "invalid package: incompatible package header"},
      {"target not UTF-8", [](RawPackage& p) { p.target = "zyr\xff"; },
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3"},
      {"compiler version not UTF-8", [](RawPackage& p) { p.compiler_version = "cc \xe2\x82"; },
       "invalid UTF-8 text: incomplete utf-8 byte sequence from index 3"},
      {"bad version and bad compiler text",
       [](RawPackage& p) {
         // A bad version together with bad compiler text yields the header error. Compatibility is
         // therefore judged before the compiler text is checked as UTF-8, while a non-UTF-8 target
         // fails on its own.
         p.schema_version = 3;
         p.compiler_version = "\xff";
       },
       "invalid package: incompatible package header"},
      {"corrupt blob alone", [](RawPackage&) {}, ""},
  };
  for (auto& c : cases) {
    RawPackage p = base_package();
    c.change(p);
    corrupt(p);
    const std::string got = outcome(read_package(p));
    // The control row proves that the corrupt blob alone does fail the read, so the other rows'
    // header messages really win over it.
    if (std::string(c.name) == "corrupt blob alone") {
      EXPECT_TRUE(got.starts_with("I/O error: ")) << got;
    } else {
      EXPECT_EQ(got, c.message) << c.name;
    }
  }
}

TEST(Read, Blobs) {
  const auto content = pattern(1000, 3);
  const auto frame = zstd_frame(content);
  const auto stream = zstd_stream_frame(content);
  struct BlobCase {
    const char* name;
    RawBlob blob;
    const char* message;
    // Every successful case decodes to 1000 bytes, the content's length, whatever size was
    // declared.
    std::size_t decoded = 1000;
  };
  const auto d = sha256(content);
  const std::vector<std::uint8_t> digest(d.begin(), d.end());
  // cut(31) is a true prefix and longer is the true digest plus one byte. Both are refused, so the
  // digest's length is part of the comparison.
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(digest.begin(), digest.begin() + n); };
  auto longer = digest;
  longer.push_back(0);
  // The outcomes fit an output buffer sized as the smaller of the declared size and the frame's
  // own bound. A declared 999 is too small even when the frame states no size, while 1001 or
  // UINT64_MAX still decode 1000 bytes. Raw blobs ignore uncompressedSize, and codec values beyond
  // the known ones are reported in decimal.
  const std::vector<BlobCase> cases = {
      {"raw with a wrong uncompressedSize", RawBlob{digest, 5, 0, content}, "ok"},
      {"zstd, size exact", zstd_blob(content, frame, 1000), "ok"},
      {"zstd, content one byte longer", zstd_blob(content, frame, 999), "I/O error: Destination buffer is too small"},
      {"zstd, content shorter", zstd_blob(content, frame, 1001), "ok"},
      {"zstd, hostile uncompressedSize", zstd_blob(content, frame, UINT64_MAX), "ok"},
      {"zstd without content size, one byte longer", zstd_blob(content, stream, 999),
       "I/O error: Destination buffer is too small"},
      {"zstd without content size, hostile uncompressedSize", zstd_blob(content, stream, UINT64_MAX), "ok"},
      {"zstd, corrupt frame", zstd_blob(content, std::vector<std::uint8_t>(frame.begin(), frame.end() - 3), 1000),
       "I/O error: zstd data is not a sequence of well-formed frames"},
      {"codec 2", RawBlob{digest, 1000, 2, content}, "unknown schema enum value: 2"},
      {"codec 0xffff", RawBlob{digest, 1000, 0xffff, content}, "unknown schema enum value: 65535"},
      {"31-byte digest", RawBlob{cut(31), 0, 0, content}, "invalid package: blob digest mismatch"},
      {"33-byte digest", RawBlob{longer, 0, 0, content}, "invalid package: blob digest mismatch"},
      {"no digest", RawBlob{{}, 0, 0, content}, "invalid package: blob digest mismatch"},
  };
  for (const auto& c : cases) {
    auto app = read_package(one_blob_package(content, c.blob));
    EXPECT_EQ(outcome(app), c.message) << c.name;
    // The size is checked only for successful reads, against the default of 1000.
    if (app) {
      EXPECT_EQ(app->blobs[0].bytes.size(), c.decoded) << c.name;
    }
  }
}

TEST(Read, ShorterZstdContentIsKeptAsDecoded) {
  const auto content = pattern(100, 1);
  PackageBuilder b;
  auto& t = b.add_tile(0);
  b.add_segment(t, 0x4c000, content);
  RawPackage p = b.build();
  // The declared 5000 exceeds the 100 bytes the frame holds; the blob keeps exactly those 100
  // bytes, with no padding.
  p.blobs[0] = zstd_blob(content, zstd_frame(content), 5000);
  auto app = read_package(p);
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->blobs[0].bytes.size(), 100u);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), app->blobs[0].bytes.begin()));
}

TEST(Read, BlobOrderAndDuplicates) {
  // The raw encoding of blob 0's content has the same digest, because digests cover decoded bytes.
  // The second row shows blob digests are checked before tile validation, and the third that the
  // empty-tiles check still applies when there are no blobs.
  expect_cases({
      {"same content under two codecs",
       [](RawPackage& p) { p.blobs[1] = package_writer::encode_blob(pattern(64, 1), Compression::Raw, 3); },
       "invalid package: duplicate package blob digest"},
      {"second blob's digest wrong while tiles are inconsistent too",
       [](RawPackage& p) {
         p.blobs[1].sha256[0] ^= 1;
         p.tiles.clear();
       },
       "invalid package: blob digest mismatch"},
      {"no blobs and no tiles",
       [](RawPackage& p) {
         p.blobs.clear();
         p.tiles.clear();
       },
       "invalid package: application has no tiles"},
  });
}

TEST(Read, TextsAreUtf8) {
  // Each text field is checked, and the message gives the byte index of the first bad sequence.
  // The valid row needs seal because renaming changes what the build digest covers.
  expect_cases({
      {"binding name", [](RawPackage& p) { p.outputs[0].name = "y\xc0\xaf"; },
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
      {"binding dtype", [](RawPackage& p) { p.weights[0].dtype = "\xed\xa0\x80"; },
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 0"},
      {"call name", [](RawPackage& p) { p.host_exchange->calls[0].name = "r\xffn"; },
       "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1"},
      {"entry point name", [](RawPackage& p) { p.entry_points[0].name = "m\xf0\x9f\x98"; },
       "invalid UTF-8 text: incomplete utf-8 byte sequence from index 1"},
      {"valid multibyte names pass",
       [](RawPackage& p) {
         p.inputs[0].name = "entrée \xf0\x9f\x98\x80";
         package_writer::seal(p);
       },
       "ok"},
  });
}

TEST(Read, ValidationRunsBeforeTheDigestComparison) {
  // Wrong, shortened, lengthened and absent build digests all produce one message. Where
  // validation also fails, its error wins. Setting invocations to 0 makes the writer store 1,
  // which reads back as 0 and is refused.
  expect_cases({
      {"wrong digest", [](RawPackage& p) { p.build_digest->at(0) ^= 1; }, "invalid package: build digest mismatch"},
      {"31-byte digest", [](RawPackage& p) { p.build_digest->pop_back(); }, "invalid package: build digest mismatch"},
      {"33-byte digest", [](RawPackage& p) { p.build_digest->push_back(0); }, "invalid package: build digest mismatch"},
      {"absent digest", [](RawPackage& p) { p.build_digest.reset(); }, "invalid package: build digest mismatch"},
      {"inconsistent and wrong digest",
       [](RawPackage& p) {
         p.tiles[0].physical_tile = 2;
         p.build_digest->at(0) ^= 1;
       },
       "invalid package: duplicate physical tile 2"},
      {"invocations stored as 1 read as 0", [](RawPackage& p) { p.host_exchange->calls[0].invocations = 0; },
       "invalid package: host call run has no invocations"},
  });
}

TEST(Read, InvocationsDefaultToOne) {
  RawPackage p = base_package();
  // The writer stores invocations XOR 1: a call of 1 invocation stores 0.
  ASSERT_EQ(p.host_exchange->calls[0].invocations, 1u);
  // The reader reverses the XOR, so the stored 0 becomes 1 again.
  auto app = read_package(p);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->host_exchange.calls[0].invocations, 1u);
}

TEST(Read, AbsentHostExchangeReadsAsEmpty) {
  RawPackage p = base_package();
  // Dropping the host exchange changes the digested content, hence the seal; the read then yields
  // a default HostExchange instead of an error.
  p.host_exchange.reset();
  package_writer::seal(p);
  auto app = read_package(p);
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->host_exchange, HostExchange{});
}

// Reading stops where the Cap'n Proto message ends; even 3 extra bytes, not a whole word, are
// ignored.
TEST(Read, TrailingBytesAreIgnored) {
  auto bytes = package_writer::serialize(base_package());
  for (const std::size_t extra : {3, 8, 4096}) {
    auto longer = bytes;
    longer.insert(longer.end(), extra, 0xEE);
    EXPECT_EQ(outcome(Application::read_bytes(longer)), "ok") << extra;
  }
}

TEST(Read, TruncatedOrGarbageMessagesAreCapnpErrors) {
  const auto bytes = package_writer::serialize(base_package());
  // Every prefix, from empty to one byte short, fails in the message decoder before any package
  // rule is checked.
  for (const std::size_t n : {std::size_t{0}, std::size_t{4}, std::size_t{8}, std::size_t{16}, bytes.size() / 2,
                              bytes.size() - 8, bytes.size() - 1}) {
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    const std::string got = outcome(Application::read_bytes(prefix));
    EXPECT_TRUE(got.starts_with("Cap'n Proto error: ")) << n << ": " << got;
  }
  // A segment table claiming 2^32 segments.
  const std::vector<std::uint8_t> table = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_TRUE(outcome(Application::read_bytes(table)).starts_with("Cap'n Proto error: "));
}

TEST(Read, UnalignedBuffersAreReadToo) {
  const auto bytes = package_writer::serialize(base_package());
  // Copying one byte into the buffer leaves the span's data unaligned for 8-byte words; the read
  // still succeeds.
  std::vector<std::uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  EXPECT_EQ(outcome(Application::read_bytes(std::span(shifted).subspan(1))), "ok");
}

// More than 8 Mi words: a zstd blob whose frame is followed by a 70 MiB
// skippable frame, cheap to decode but large on the wire.
TEST(Read, MessagesBeyondEightMebiwordsAreAccepted) {
  const auto content = pattern(64, 1);
  const auto frame = zstd_frame(content);
  // 70 MiB: with the frame added, this pushes the message past the 8 Mi word mark.
  const std::uint32_t skip = 70u << 20;
  capnp::MallocMessageBuilder message;
  // The blob is first built with an empty frame and a declared size of 64; initData below replaces
  // its data with the large field.
  package_writer::build_message(message, one_blob_package(content, zstd_blob(content, {}, 64)));
  // The builder zero-fills the data; only the frame and the skippable
  // frame's header need writing.
  auto data = message.getRoot<schema::Application>().getBlobs()[0].initData(frame.size() + 8 + skip);
  std::copy(frame.begin(), frame.end(), data.begin());
  // The last four bytes give the skippable frame's payload length, little-endian, so its
  // zero-filled payload is skipped instead of decoded.
  const std::uint8_t skippable[8] = {0x50,
                                     0x2A,
                                     0x4D,
                                     0x18,
                                     std::uint8_t(skip),
                                     std::uint8_t(skip >> 8),
                                     std::uint8_t(skip >> 16),
                                     std::uint8_t(skip >> 24)};
  std::copy(std::begin(skippable), std::end(skippable), data.begin() + frame.size());
  const auto words = capnp::messageToFlatArray(message);
  // 8 Mi words is Cap'n Proto's default traversal limit, so success shows the reader allows a
  // larger budget.
  ASSERT_GT(words.size(), 8u * 1024 * 1024);
  const auto bytes = words.asBytes();
  EXPECT_EQ(outcome(Application::read_bytes({bytes.begin(), bytes.size()})), "ok");
}

// A list of 2^28 zero-sized host calls costs one word on the wire; reading
// it would build 2^28 calls. The traversal budget refuses it instead.
TEST(Read, ZeroSizedListsCannotOutgrowTheFile) {
  capnp::MallocMessageBuilder message;
  package_writer::build_message(message, base_package());
  auto exchange = message.getRoot<schema::Application>().getHostExchange();
  // The list has no data or pointer words per element and 2^28 elements; Cap'n Proto charges each
  // element of such a list at least one word against the traversal limit.
  capnp::toAny(exchange).getPointerSection()[2].initAsListOfAnyStruct(0, 0, 1u << 28);
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  const std::string got = outcome(Application::read_bytes({bytes.begin(), bytes.size()}));
  EXPECT_TRUE(got.starts_with("Cap'n Proto error: ")) << got;
  EXPECT_NE(got.find("traversal limit"), std::string::npos) << got;
}

TEST(Read, ReadsFromFileAndPipeAndClosesTheDescriptor) {
  const auto bytes = package_writer::serialize(base_package());
  zyr::test::TempDir dir;
  const auto path = dir / "app.pkg";
  zyr::test::write_bytes(path, std::string(bytes.begin(), bytes.end()));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(outcome(Application::read(fd)), "ok");
  // F_GETFD fails on a closed descriptor, showing read took ownership of fd and closed it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Writing from a second thread keeps a full pipe buffer from blocking this thread, and closing
  // the write end gives the reader its end of input.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(pipe_fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[1]);
  });
  EXPECT_EQ(outcome(Application::read(pipe_fds[0])), "ok");
  writer.join();
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);

  // A descriptor that cannot be read is an I/O error.
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Reading a directory descriptor fails with EISDIR, whose text and code appear in the I/O error.
  EXPECT_EQ(outcome(Application::read(dir_fd)), "I/O error: Is a directory (os error 21)");
}

TEST(Read, LogsStartAndResult) {
  RawPackage p = base_package();
  p.compiler_version = "cc \"quoted\" 2.0";
  package_writer::seal(p);
  const auto bytes = package_writer::serialize(p);
  // JSON logs at INFO go to standard output, which is captured. Logging is turned back off at once
  // so later tests stay quiet.
  log::configure("info", log::Format::Json);
  ::testing::internal::CaptureStdout();
  const auto app = Application::read_bytes(bytes);
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::configure("off", log::Format::Plain);
  ASSERT_TRUE(app);
  std::istringstream lines(out);
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  // Exactly two log lines, one at the start and one at the result.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(nlohmann::ordered_json::parse(first)["fields"].dump(), R"({"message":"reading application package"})");
  EXPECT_EQ(nlohmann::ordered_json::parse(second)["fields"].dump(),
            R"({"message":"application package read","tiles":2,"blobs":2,"compiler":"cc \"quoted\" 2.0"})");
}

TEST(ZstdContentBound, FollowsBlockHeaders) {
  // Frame header: magic, descriptor 0x00 (no content size, not single
  // segment), window descriptor 0x00 (1 KiB window: blocks of at most 1 KiB).
  const std::vector<std::uint8_t> header = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00};
  auto frame = header;
  const auto block = [&](std::uint32_t type, std::uint32_t size, bool last, std::size_t payload) {
    // A block header is 3 little-endian bytes: size in the top bits, the 2-bit type shifted by
    // one, and the last-block flag in bit 0.
    const std::uint32_t h = size << 3 | type << 1 | (last ? 1 : 0);
    frame.insert(frame.end(), {std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16)});
    frame.insert(frame.end(), payload, 0x41);
  };
  block(1, 1000, false, 1);  // RLE: 1000 bytes from one
  block(0, 10, true, 10);    // raw: 10 bytes
  // 1000 from the RLE block plus 10 raw bytes gives 1010.
  EXPECT_EQ(zstd_content_bound(frame), 1010u);
  std::vector<std::uint8_t> out(1010);
  // The real decoder agrees, so the bound is exact for this frame.
  EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), 1010u);

  // A block longer than the window's block limit is not a zstd frame.
  frame = header;
  // 1025 exceeds the 1 KiB block limit of this window, so the input is not accepted as a frame.
  block(1, 1025, true, 1);
  EXPECT_EQ(zstd_content_bound(frame), std::nullopt);

  // A frame that declares 2^40 bytes but holds 4: bounded by what it holds.
  frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0, 0, 1, 0, 0};
  block(0, 4, true, 4);
  EXPECT_EQ(zstd_content_bound(frame), 4u);

  // Two frames and a skippable frame add up; an empty input is empty content.
  const auto a = zstd_frame(pattern(300, 1));
  std::vector<std::uint8_t> two = a;
  // A skippable frame between two 300-byte frames adds nothing: 300 + 300 = 600.
  two.insert(two.end(), {0x5F, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 9, 9});
  two.insert(two.end(), a.begin(), a.end());
  EXPECT_EQ(zstd_content_bound(two), 600u);
  EXPECT_EQ(zstd_content_bound({}), 0u);
  // Three bytes that do not begin a frame give no bound at all.
  EXPECT_EQ(zstd_content_bound(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

TEST(Read, HostileDeclaredContentSizeIsAnIoError) {
  const auto content = pattern(4, 0);
  // Same shape as the frame above that declares 2^40 bytes but holds a single 4-byte raw block.
  std::vector<std::uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0, 0, 1, 0, 0, 0x21, 0, 0};
  frame.insert(frame.end(), content.begin(), content.end());
  // Even with UINT64_MAX declared, the read stops with an I/O error rather than producing or
  // reserving the declared size.
  const std::string got = outcome(read_package(one_blob_package(content, zstd_blob(content, frame, UINT64_MAX))));
  EXPECT_TRUE(got.starts_with("I/O error: ")) << got;
}

}  // namespace
}  // namespace zyr::package::test
