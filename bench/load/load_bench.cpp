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
//   host     load − device: what the driver itself costs — rebuilding every
//            tile image, framing it into the transport, the marks
//   floor    copying the same framed bytes once (one memcpy per tile of its
//            framed size into a transport-sized buffer)
// and the whole command once more as a child process (`zyr-cli load`), with
// its wall time and peak resident memory.
//
//   build/bench/load/zyr-bench-load [--tiles N] [--image-kib K]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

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
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Forwards to the simulated device and adds up the time spent in it.
class TimedDevice final : public driver::Backend {
 public:
  explicit TimedDevice(sim::SimDevice& sim) : sim_(sim) {}
  double seconds() const { return std::chrono::duration<double>(inside_).count(); }

  template <typename F>
  auto timed(F&& f) {
    const auto start = Clock::now();
    auto result = f();
    inside_ += Clock::now() - start;
    return result;
  }


  int open_node(const char* p, int f) override { return timed([&] { return sim_.open_node(p, f); }); }
  void* map_window(int fd, std::size_t n) override { return timed([&] { return sim_.map_window(fd, n); }); }
  void unmap_window(void* w, std::size_t n) noexcept override { timed([&] { sim_.unmap_window(w, n); return 0; }); }
  void close_node(int fd) noexcept override { timed([&] { sim_.close_node(fd); return 0; }); }
  int ioctl(int fd, std::uint64_t r, std::uint64_t a) override { return timed([&] { return sim_.ioctl(fd, r, a); }); }
  std::uint32_t load32(void* w, std::uint32_t o) noexcept override { return timed([&] { return sim_.load32(w, o); }); }
  void store32(void* w, std::uint32_t o, std::uint32_t v) noexcept override {
    timed([&] { sim_.store32(w, o, v); return 0; });
  }
  std::chrono::nanoseconds monotonic_now() noexcept override { return timed([&] { return sim_.monotonic_now(); }); }
  void poll_sleep(std::chrono::nanoseconds d) noexcept override { timed([&] { sim_.poll_sleep(d); return 0; }); }

 private:
  sim::SimDevice& sim_;
  Clock::duration inside_{};
};

std::vector<std::uint8_t> tile_bytes(std::uint32_t tile, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (tile + 1);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

void make_data(const std::filesystem::path& dir, std::uint32_t tiles, std::size_t image_bytes) {
  std::filesystem::create_directories(dir);
  package_writer::PackageBuilder b;
  b.compression = package_writer::Compression::Raw;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    auto& tile = b.add_tile(t, 0x4C010);
    b.add_segment(tile, 0x4C010, tile_bytes(t, image_bytes));
  }
  if (auto r = package_writer::write_package(b.build(), (dir / "app.zyrpkg").string()); !r) {
    fmt::print(stderr, "cannot write the package: {}\n", r.error().message());
    std::exit(1);
  }
  (void)write_file((dir / "boot.elf").string(), package_writer::bootloader_elf(tile_bytes(9999, 1024)));
  (void)write_file((dir / "config.bin").string(), package_writer::configuration_image({}));
}

struct ChildRun {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

ChildRun run_cli(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = seconds_since(start);
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t tiles = 2048;
  std::size_t image_kib = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--tiles") tiles = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    if (std::string_view(argv[i]) == "--image-kib") image_kib = std::stoul(argv[i + 1]);
  }
  log::configure("warn", log::Format::Plain);
  const std::size_t image_bytes = image_kib * 1024;
  const auto dir = std::filesystem::path(ZYR_BUILD_DIR) / "bench-data" / "load" / fmt::format("{}x{}k", tiles, image_kib);
  if (!std::filesystem::exists(dir / "app.zyrpkg")) {
    fmt::print("writing {} tiles of {} KiB to {}\n", tiles, image_kib, dir.string());
    const auto start = Clock::now();
    make_data(dir, tiles, image_bytes);
    fmt::print("  written in {:.2f} s\n", seconds_since(start));
  }

  const std::size_t frames = driver::frame_count(std::max(image_bytes, contract::kMinimumImage));
  const double framed_gib = static_cast<double>(tiles) * frames * 1024 / (1024.0 * 1024 * 1024);
  fmt::print("package: {} tiles, {} KiB images, {} frames each, {:.3f} GiB framed\n", tiles, image_kib, frames, framed_gib);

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

  sim::SimDevice sim;
  TimedDevice timed(sim);
  start = Clock::now();
  auto runtime = runtime::Runtime::open(timed, "sim", *config);
  if (!runtime) return 1;
  if (auto r = runtime->load(*app, *boot, 0); !r) {
    fmt::print(stderr, "load: {}\n", r.error().message());
    return 1;
  }
  const double load_s = seconds_since(start);
  const double device_s = timed.seconds();
  const double rss_after_load = peak_rss_mib();
  const std::size_t sim_bytes = sim.model().tile_memory().held_bytes();
  if (!sim.model().violations().empty()) fmt::print("violation: {}\n", sim.model().violations()[0].detail);

  // The floor: the framed bytes copied once, each tile's worth from its
  // blob into a transport-sized buffer (wrapping around).
  auto transport = std::vector<std::uint8_t>(contract::kTransportSize);
  std::memset(transport.data(), 1, transport.size());
  start = Clock::now();
  std::size_t cursor = 0;
  const std::size_t framed_tile = frames * 1024;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    if (cursor + framed_tile > transport.size()) cursor = 0;
    const auto& blob = app->blobs[app->tiles[t].segments[0].blob].bytes;
    std::memcpy(transport.data() + cursor, blob.data(), std::min(blob.size(), framed_tile));
    if (framed_tile > blob.size()) std::memset(transport.data() + cursor + blob.size(), 0, framed_tile - blob.size());
    cursor += framed_tile;
  }
  const double floor_s = seconds_since(start);

  const double host_s = load_s - device_s;
  fmt::print("read     {:8.3f} s   ({:.2f} GiB/s of framed bytes)\n", read_s, framed_gib / read_s);
  fmt::print("load     {:8.3f} s   ({:.2f} GiB/s)\n", load_s, framed_gib / load_s);
  fmt::print("  device {:8.3f} s   ({:.0f}% of load)\n", device_s, 100 * device_s / load_s);
  fmt::print("  host   {:8.3f} s   ({:.0f}% of load, {:.2f}x the floor)\n", host_s, 100 * host_s / load_s, host_s / floor_s);
  fmt::print("floor    {:8.3f} s   (one copy of the framed bytes, {:.2f} GiB/s)\n", floor_s, framed_gib / floor_s);
  fmt::print("peak RSS {:8.0f} MiB after read, {:.0f} MiB after load; simulated tile memory {:.0f} MiB\n",
             rss_after_read, rss_after_load, static_cast<double>(sim_bytes) / (1024 * 1024));

  const auto cli = run_cli({ZYR_CLI, "load", (dir / "app.zyrpkg").string(), (dir / "boot.elf").string(),
                            (dir / "config.bin").string(), "--device", "sim"});
  fmt::print("zyr-cli load --device sim: {:.3f} s, peak RSS {:.0f} MiB, status {}\n", cli.seconds, cli.peak_mib,
             cli.status);
  return 0;
}
