// Loading a full-size application onto the simulated device.
//
// The data: a 2,048-tile package whose tiles hold distinct ~600 KiB images
// (stored raw, as images of code and weights rarely compress), with a 1 KiB
// bootloader and an empty configuration image, written once into the build
// directory (bench-data/load/) and reused by later runs.
//
// What is measured, in one process:
//   read     Application::read of the package (mapped, digests checked)
//   load     Runtime::open + Runtime::load on the simulated device
//   device   the part of `load` spent inside the simulated device (its
//            register hooks take the batches, check the frames and copy them
//            into tile memory), timed by a backend that wraps the device
//   host     load − device: what the driver itself costs — mapping the
//            transport, framing every tile from the package's blobs into
//            it, the execute sentinel, the register accesses and marks
//   floor    copying the same framed bytes once (one memcpy per tile of its
//            framed size into a transport-sized buffer)
//   streamed the same copy with streaming stores, the way the driver writes
//            the transport: the stricter floor for a host that writes
//            memory it will not read again
// and the whole command once more as a child process (`zyr-cli load`), with
// its wall time and peak resident memory. The load (each time on a fresh
// simulated device) and the floor are measured in alternating rounds, and
// every figure printed for them is the median of the rounds, so one round
// disturbed by the rest of a shared machine does not decide the ratio.
//
//   build/bench/load/zyr-bench-load [--tiles N] [--image-kib K] [--rounds R]
#include <fcntl.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/bench_common.hpp"
#include "common/timed_backend.hpp"
#include "contract/loading.hpp"
#include "driver/loading/framing.hpp"
#include "driver/loading/loader.hpp"
#include "package/application.hpp"
#include "package/device_images.hpp"
#include "package/package_builder.hpp"
#include "package/package_writer.hpp"
#include "runtime/runtime.hpp"
#include "sim/sim_device.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

namespace {

using namespace zyr;
using bench::Clock;
using bench::noise;
using bench::peak_rss_mib;
using bench::seconds_since;

void make_data(const std::filesystem::path& dir, std::uint32_t tiles, std::size_t image_bytes) {
  std::filesystem::create_directories(dir);
  package_writer::PackageBuilder b;
  b.compression = package_writer::Compression::Raw;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    auto& tile = b.add_tile(t, 0x4C010);
    b.add_segment(tile, 0x4C010, noise(image_bytes, t));
  }
  if (auto r = package_writer::write_package(b.build(), (dir / "app.zyrpkg").string()); !r) {
    fmt::print(stderr, "cannot write the package: {}\n", r.error().message());
    std::exit(1);
  }
  (void)write_file((dir / "boot.elf").string(), package_writer::bootloader_elf(noise(1024, 9999)));
  (void)write_file((dir / "config.bin").string(), package_writer::configuration_image({}));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One load onto a fresh simulated device: the whole load and the part of it
// spent inside the device, in seconds.
struct LoadRound {
  double load_s = 0;
  double device_s = 0;
};

std::optional<LoadRound> load_once(const package::Application& app, const std::vector<std::uint8_t>& boot,
                                   const std::vector<std::uint8_t>& config, std::size_t& sim_bytes) {
  sim::SimDevice sim;
  bench::TimedBackend timed(sim);
  const auto start = Clock::now();
  auto runtime = runtime::Runtime::open(timed, "sim", config);
  if (!runtime) return std::nullopt;
  if (auto r = runtime->load(app, boot, 0); !r) {
    fmt::print(stderr, "load: {}\n", r.error().message());
    return std::nullopt;
  }
  const LoadRound round{seconds_since(start), timed.seconds()};
  sim_bytes = sim.model().tile_memory().held_bytes();
  if (!sim.model().violations().empty()) fmt::print("violation: {}\n", sim.model().violations()[0].detail);
  return round;
}

// The floor: the framed bytes copied once, each tile's worth from its blob
// into a transport-sized buffer (wrapping around); in seconds.
double floor_once(const package::Application& app, std::size_t framed_tile, std::vector<std::uint8_t>& transport) {
  const auto start = Clock::now();
  std::size_t cursor = 0;
  for (const auto& tile : app.tiles) {
    if (cursor + framed_tile > transport.size()) cursor = 0;
    const auto& blob = app.blobs[tile.segments[0].blob].bytes;
    std::memcpy(transport.data() + cursor, blob.data(), std::min(blob.size(), framed_tile));
    if (framed_tile > blob.size()) std::memset(transport.data() + cursor + blob.size(), 0, framed_tile - blob.size());
    cursor += framed_tile;
  }
  return seconds_since(start);
}

// The floor again, written with streaming stores (16 bytes at a time, the
// blob's tail and the zeros after it with ordinary stores).
double streamed_floor_once(const package::Application& app, std::size_t framed_tile,
                           std::vector<std::uint8_t>& transport) {
  const auto start = Clock::now();
  std::size_t cursor = 0;
  for (const auto& tile : app.tiles) {
    if (cursor + framed_tile > transport.size()) cursor = 0;
    const auto& blob = app.blobs[tile.segments[0].blob].bytes;
    std::uint8_t* out = transport.data() + cursor;
    const std::size_t size = std::min(blob.size(), framed_tile);
    std::size_t done = 0;
#if defined(__SSE2__)
    if (reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
      for (; done + 16 <= size; done += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(blob.data() + done)));
      }
    }
#endif
    std::memcpy(out + done, blob.data() + done, size - done);
    if (framed_tile > size) std::memset(out + size, 0, framed_tile - size);
    cursor += framed_tile;
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t tiles = 2048;
  std::size_t image_kib = 600;
  std::size_t rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--tiles") tiles = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    if (std::string_view(argv[i]) == "--image-kib") image_kib = std::stoul(argv[i + 1]);
    if (std::string_view(argv[i]) == "--rounds") rounds = std::max<std::size_t>(1, std::stoul(argv[i + 1]));
  }
  log::configure("warn", log::Format::Plain);
  const std::size_t image_bytes = image_kib * 1024;
  const auto dir =
      std::filesystem::path(ZYR_BUILD_DIR) / "bench-data" / "load" / fmt::format("{}x{}k", tiles, image_kib);
  if (!std::filesystem::exists(dir / "app.zyrpkg")) {
    fmt::print("writing {} tiles of {} KiB to {}\n", tiles, image_kib, dir.string());
    const auto start = Clock::now();
    make_data(dir, tiles, image_bytes);
    fmt::print("  written in {:.2f} s\n", seconds_since(start));
  }

  const std::size_t frames = driver::frame_count(std::max(image_bytes, contract::kMinimumImage));
  const double framed_gib = static_cast<double>(tiles) * frames * 1024 / (1024.0 * 1024 * 1024);
  fmt::print("package: {} tiles, {} KiB images, {} frames each, {:.3f} GiB framed\n", tiles, image_kib, frames,
             framed_gib);

  auto start = Clock::now();
  const int fd = ::open((dir / "app.zyrpkg").c_str(), O_RDONLY | O_CLOEXEC);
  auto app = package::Application::read(fd);
  if (!app) {
    fmt::print(stderr, "read: {}\n", app.error().message());
    return 1;
  }
  const double read_s = seconds_since(start);
  const double rss_after_read = peak_rss_mib();
  auto boot = read_file((dir / "boot.elf").string());
  auto config = read_file((dir / "config.bin").string());

  // The floor's buffer is touched once before any round, like the
  // transport, which the driver maps populated.
  auto transport = std::vector<std::uint8_t>(contract::kTransportSize);
  std::memset(transport.data(), 1, transport.size());
  std::vector<double> loads, devices, hosts, floors, streamed_floors;
  std::size_t sim_bytes = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    const auto loaded = load_once(*app, *boot, *config, sim_bytes);
    if (!loaded) return 1;
    loads.push_back(loaded->load_s);
    devices.push_back(loaded->device_s);
    hosts.push_back(loaded->load_s - loaded->device_s);
    floors.push_back(floor_once(*app, frames * 1024, transport));
    streamed_floors.push_back(streamed_floor_once(*app, frames * 1024, transport));
  }
  const double rss_after_load = peak_rss_mib();
  const double load_s = median(loads);
  const double device_s = median(devices);
  const double floor_s = median(floors);
  const double streamed_s = median(streamed_floors);
  std::string host_rounds;
  for (std::size_t round = 0; round < rounds; ++round) {
    host_rounds += fmt::format("{}{:.2f}x", round == 0 ? "" : " ", hosts[round] / floors[round]);
  }

  const double host_s = median(hosts);
  fmt::print("medians of {} alternating rounds of load and floor; host/floor per round: {}\n", rounds, host_rounds);
  fmt::print("read     {:8.3f} s   ({:.2f} GiB/s of framed bytes)\n", read_s, framed_gib / read_s);
  fmt::print("load     {:8.3f} s   ({:.2f} GiB/s)\n", load_s, framed_gib / load_s);
  fmt::print("  device {:8.3f} s   ({:.0f}% of load)\n", device_s, 100 * device_s / load_s);
  fmt::print("  host   {:8.3f} s   ({:.0f}% of load, {:.2f}x the floor)\n", host_s, 100 * host_s / load_s,
             host_s / floor_s);
  fmt::print("floor    {:8.3f} s   (one copy of the framed bytes, {:.2f} GiB/s)\n", floor_s, framed_gib / floor_s);
  fmt::print("  streamed {:6.3f} s   (the same copy with streaming stores, {:.2f} GiB/s; host {:.2f}x this)\n",
             streamed_s, framed_gib / streamed_s, host_s / streamed_s);
  fmt::print("peak RSS {:8.0f} MiB after read, {:.0f} MiB after load; simulated tile memory {:.0f} MiB\n",
             rss_after_read, rss_after_load, static_cast<double>(sim_bytes) / (1024 * 1024));

  const auto cli = bench::run_command({ZYR_CLI, "load", (dir / "app.zyrpkg").string(), (dir / "boot.elf").string(),
                                       (dir / "config.bin").string(), "--device", "sim"});
  fmt::print("zyr-cli load --device sim: {:.3f} s, peak RSS {:.0f} MiB, status {}\n", cli.seconds, cli.peak_mib,
             cli.status);
  return 0;
}
