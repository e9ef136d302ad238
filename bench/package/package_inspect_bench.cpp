// package-inspect against its physical floor.
//
// The package: 2,048 tiles, each one segment whose bytes are a distinct
// 600 KiB blob of instruction-like words (roughly 3:1 under zstd), 1.2 GiB
// decoded. It is generated once into the build folder (bench/package/).
//
// The floor is the work package-inspect cannot avoid, done by the libraries
// alone in this process: for every blob, one single-shot zstd decompression
// and one SHA-256 of the decoded bytes, single-threaded, reading the stored
// frames in place from the mapped file. It is measured twice: into one
// reused buffer (compute only), and into a fresh buffer per blob that is
// kept, as a reader that hands out every decoded blob must do (compute plus
// the page faults of 1.2 GiB of new memory). package-inspect runs as the
// user runs it, a child process; its wall time, CPU time and peak resident
// memory come from wait4(). Each measurement is repeated and the best
// run counts, all with the package file in the page cache. CPU time is the
// steadier figure on a shared machine; wall time is what a user waits.
//
//   zyr-bench-package-inspect [--runs N] [--package PATH]
#include <capnp/serialize.h>
#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "package/application.hpp"
#include "package/capnp_reader.hpp"
#include "package/package_builder.hpp"
#include "package/schema/application.capnp.h"
#include "support/files.hpp"

namespace {

using namespace zyr;
using bench::Clock;
using bench::cpu_seconds;

constexpr std::uint32_t kTiles = 2048;
constexpr std::uint32_t kBlobBytes = 600 * 1024;

// Instruction-like content: 32-bit words drawn mostly from a small hot set
// and otherwise from a larger per-tile vocabulary, so that zstd stores it in
// roughly a third of its size, like compiled code; seeded per tile, so every
// blob is distinct.
std::vector<std::uint8_t> tile_content(std::uint32_t tile) {
  std::mt19937 rng(0x5a17u + tile);
  std::vector<std::uint32_t> vocabulary(1024);
  for (auto& w : vocabulary) w = rng();
  std::vector<std::uint8_t> bytes(kBlobBytes);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const std::uint32_t r = rng();
    const std::uint32_t word = (r & 3) != 0 ? vocabulary[(r >> 2) & 63] : vocabulary[(r >> 2) & 1023];
    std::memcpy(bytes.data() + i, &word, 4);
  }
  return bytes;
}

void generate(const std::string& path) {
  fmt::print("generating {} ({} tiles of {} KiB)...\n", path, kTiles, kBlobBytes / 1024);
  std::fflush(stdout);
  package_writer::RawPackage p;
  p.compiler_version = "bench generator";
  p.blobs.reserve(kTiles);
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    const auto content = tile_content(t);
    p.blobs.push_back(package_writer::encode_blob(content, package_writer::Compression::Zstd, 3));
    p.tiles.push_back(
        package::TileImage{.physical_tile = t,
                           .entry_point = package::kTileMemoryBase,
                           .segments = {package::Segment{package::kTileMemoryBase, kBlobBytes, t, 0, kBlobBytes, 0}}});
  }
  package_writer::seal(p);
  if (auto w = package_writer::write_package(p, path); !w) {
    fmt::print(stderr, "{}\n", render_error(w.error()));
    std::exit(1);
  }
}

struct Floor {
  double seconds = 0;
  double cpu = 0;
  std::uint64_t decoded = 0;
  std::uint64_t stored = 0;
  std::uint64_t first_digest_bytes = 0;  // keeps the digests observable
};

// Decompress and hash every blob; `keep` allocates a fresh buffer per blob
// and keeps them all, as the reader's result does.
Floor floor_run(const std::string& path, bool keep) {
  auto file = MappedFile::open(path);
  if (!file) std::exit(1);
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  Floor f;
  capnp::FlatArrayMessageReader message(package::capnp_message_words(file->bytes()), package::capnp_reader_options());
  const auto blobs = message.getRoot<package::schema::Application>().getBlobs();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<std::uint8_t> reused;
  std::vector<package::ByteVector> kept;
  for (const auto blob : blobs) {
    const auto data = blob.getData();
    const std::size_t capacity = blob.getUncompressedSize();
    std::uint8_t* out;
    if (keep) {
      kept.emplace_back().resize(capacity);
      out = kept.back().data();
    } else {
      if (reused.size() < capacity) reused.resize(capacity);
      out = reused.data();
    }
    const std::size_t n = ZSTD_decompressDCtx(dctx, out, capacity, data.begin(), data.size());
    if (ZSTD_isError(n)) std::exit(1);
    f.first_digest_bytes += sha256({out, n})[0];
    f.decoded += n;
    f.stored += data.size();
  }
  ZSTD_freeDCtx(dctx);
  kept.clear();  // freeing is part of a reader's lifetime too
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = cpu_seconds() - cpu_start;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string path = std::string(ZYR_BUILD_DIR) + "/bench/package/bench.pkg";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--package") path = argv[i + 1];
  }
  if (!std::filesystem::exists(path)) generate(path);

  Floor reuse{1e9, 1e9}, keep{1e9, 1e9};
  bench::CommandRun inspect{1e9, 1e9};
  for (int r = 0; r < runs; ++r) {
    const Floor a = floor_run(path, false);
    reuse.seconds = std::min(reuse.seconds, a.seconds);
    reuse.cpu = std::min(reuse.cpu, a.cpu);
    reuse.decoded = a.decoded;
    const bench::CommandRun c = bench::run_command({ZYR_CLI, "package-inspect", path});
    if (c.status != 0) {
      fmt::print(stderr, "package-inspect failed with status {}\n", c.status);
      return 1;
    }
    inspect.seconds = std::min(inspect.seconds, c.seconds);
    inspect.cpu_seconds = std::min(inspect.cpu_seconds, c.cpu_seconds);
    inspect.peak_mib = std::max(inspect.peak_mib, c.peak_mib);
    const Floor b = floor_run(path, true);
    keep.seconds = std::min(keep.seconds, b.seconds);
    keep.cpu = std::min(keep.cpu, b.cpu);
  }

  const double gib = static_cast<double>(reuse.decoded) / (1u << 30);
  fmt::print("package: {} ({:.0f} MiB stored, {:.2f} GiB decoded, {} blobs)\n", path,
             static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), gib, kTiles);
  fmt::print("{:<44} {:>8} {:>8} {:>10}\n", "best of " + std::to_string(runs), "wall s", "CPU s", "GiB/s CPU");
  const auto row = [&](const char* name, double wall, double cpu) {
    fmt::print("{:<44} {:>8.3f} {:>8.3f} {:>10.2f}\n", name, wall, cpu, gib / cpu);
  };
  row("floor: zstd + SHA-256, one reused buffer", reuse.seconds, reuse.cpu);
  row("floor: zstd + SHA-256, every blob kept", keep.seconds, keep.cpu);
  row("zyr-cli package-inspect (whole process)", inspect.seconds, inspect.cpu_seconds);
  fmt::print("ratio package-inspect / floor, reused buffer: wall {:.3f}, CPU {:.3f}\n", inspect.seconds / reuse.seconds,
             inspect.cpu_seconds / reuse.cpu);
  fmt::print("ratio package-inspect / floor, blobs kept:    wall {:.3f}, CPU {:.3f}\n", inspect.seconds / keep.seconds,
             inspect.cpu_seconds / keep.cpu);
  fmt::print("package-inspect peak resident memory: {:.0f} MiB ({:.2f} x decoded size)\n", inspect.peak_mib,
             inspect.peak_mib * (1 << 20) / static_cast<double>(reuse.decoded));
  return 0;
}
