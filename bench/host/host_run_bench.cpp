// Host calls moving 64 MiB through the host pages of the simulated device.
//
// The data: a 64-tile package whose host exchange has a 4 KiB command page
// and three data pages, with two calls that the simulated application
// answers with a copy of their input:
//   plain   1 MiB in through a 1 MiB input page, 1 MiB out through a
//           separate 1 MiB output page, 1 phase
//   stream  1 MiB in and 1 MiB out through the same 64 KiB page, in 16
//           batches each way (65 phases)
// Each way runs 64 calls with 1 MiB inputs: 64 MiB in and 64 MiB out.
//
// What is measured, in one process, after load and session start:
//   calls    the 64 HostSession::invoke calls
//   device   the part spent inside the simulated device: register accesses,
//            the application's own copies between the pages and its
//            buffers (DMA on real hardware), the virtual clock
//   host     calls − device: what the host side costs — copying inputs in
//            and outputs out, poisoning, zeroed output strings, the marks
//   memcpy   the same bytes copied once each way with memcpy (every input
//            into a page-sized buffer, every output out of one into a new
//            vector)
// and the whole command once as a child process (`zyr-cli host-run` with 64
// plain calls from and to files), with its wall time and peak memory.
//
//   build/bench/host/zyr-bench-host-run [--calls N]
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/bench_common.hpp"
#include "common/timed_backend.hpp"
#include "package/application.hpp"
#include "package/call_table.hpp"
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
using bench::seconds_since;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kCallBytes = kMiB;
constexpr std::size_t kStreamPage = 64 * 1024;
constexpr std::uint32_t kBatches = kCallBytes / kStreamPage;

void make_data(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  package_writer::PackageBuilder b;
  for (std::uint32_t t = 0; t < 64; ++t) b.add_segment(b.add_tile(t, 0x4C010), 0x4C010, noise(256, t));
  package::HostCall stream{.name = "stream", .command = 2, .phases = 4 * kBatches + 1};
  for (std::uint32_t i = 0; i < kBatches; ++i) {
    stream.inputs.push_back({4, 0, i * kStreamPage, kStreamPage});
    stream.outputs.push_back({4, 0, i * kStreamPage, kStreamPage});
  }
  b.host_exchange = package::HostExchange{
      .startup_mark = 1,
      .command_page = 1,
      .command_offset = 0,
      .pages = {{1, 4096}, {2, kCallBytes}, {3, kCallBytes}, {4, kStreamPage}},
      .attach_order = {1, 2, 3, 4},
      .calls = {package::HostCall{.name = "plain",
                                  .command = 1,
                                  .phases = 1,
                                  .inputs = {{2, 0, 0, kCallBytes}},
                                  .outputs = {{3, 0, 0, kCallBytes}}},
                stream},
  };
  const package_writer::CallOperation ops[] = {{"plain", contract::HostOperation::Copy},
                                               {"stream", contract::HostOperation::Copy}};
  if (auto r = package_writer::add_call_table(b, ops); !r) {
    fmt::print(stderr, "call table: {}\n", r.error().message());
    std::exit(1);
  }
  if (auto r = package_writer::write_package(b.build(), (dir / "app.zyrpkg").string()); !r) {
    fmt::print(stderr, "cannot write the package: {}\n", r.error().message());
    std::exit(1);
  }
  (void)write_file((dir / "boot.elf").string(), package_writer::bootloader_elf(noise(1024, 9999)));
  (void)write_file((dir / "config.bin").string(), package_writer::configuration_image({}));
  (void)write_file((dir / "input.bin").string(), noise(kCallBytes, 7));
}

struct Timing {
  double calls = 0;
  double device = 0;
};

// `count` calls of `call` on a freshly loaded device, each output checked
// against its input (the operation is a copy).
Timing run_calls(const package::Application& app, const std::vector<std::uint8_t>& boot,
                 const std::vector<std::uint8_t>& config, const std::string& call, std::size_t count,
                 const std::vector<std::vector<std::uint8_t>>& inputs) {
  sim::SimDevice sim;
  bench::TimedBackend timed(sim);
  auto runtime = runtime::Runtime::open(timed, "sim", config);
  if (!runtime) std::exit(1);
  if (auto r = runtime->load(app, boot, app.host_exchange.startup_mark); !r) {
    fmt::print(stderr, "load: {}\n", r.error().message());
    std::exit(1);
  }
  auto session = runtime->host_session(app);
  if (!session || !session->start()) std::exit(1);
  // Each output is checked and dropped right after its call, as host-run
  // writes and drops it; only the calls themselves are timed.
  timed.reset();
  Clock::duration in_calls{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto out = session->invoke(call, inputs[i % inputs.size()]);
    in_calls += Clock::now() - start;
    if (!out) {
      fmt::print(stderr, "{}: {}\n", call, out.error().message());
      std::exit(1);
    }
    if (*out != inputs[i % inputs.size()]) {
      fmt::print(stderr, "{}: call {} returned wrong output\n", call, i);
      std::exit(1);
    }
  }
  Timing t{std::chrono::duration<double>(in_calls).count(), timed.seconds()};
  if (!sim.model().violations().empty()) fmt::print("violation: {}\n", sim.model().violations()[0].detail);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t calls = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--calls") calls = std::stoul(argv[i + 1]);
  }
  log::configure("warn", log::Format::Plain);
  const auto dir = std::filesystem::path(ZYR_BUILD_DIR) / "bench-data" / "host-run";
  if (!std::filesystem::exists(dir / "input.bin")) make_data(dir);

  const int fd = ::open((dir / "app.zyrpkg").c_str(), O_RDONLY | O_CLOEXEC);
  auto app = package::Application::read(fd);
  auto boot = read_file((dir / "boot.elf").string());
  auto config = read_file((dir / "config.bin").string());
  if (!app || !boot || !config) return 1;
  std::vector<std::vector<std::uint8_t>> inputs;
  for (std::uint64_t i = 0; i < 4; ++i) inputs.push_back(noise(kCallBytes, 100 + i));

  const double moved_mib = static_cast<double>(calls * kCallBytes) / kMiB;
  fmt::print("{} calls of {} KiB each way: {:.0f} MiB in, {:.0f} MiB out through the host pages\n", calls,
             kCallBytes / 1024, moved_mib, moved_mib);

  // The floor: the same bytes copied once each way.
  std::vector<std::uint8_t> page_in(kCallBytes), page_out(kCallBytes, 1);
  double floor_s = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    std::size_t checksum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
      std::memcpy(page_in.data(), inputs[i % inputs.size()].data(), kCallBytes);
      std::vector<std::uint8_t> out(kCallBytes);
      std::memcpy(out.data(), page_out.data(), kCallBytes);
      checksum += out[i % kCallBytes] + page_in[i];
    }
    floor_s = std::min(floor_s, seconds_since(start));
    if (checksum == 1) fmt::print(" ");
  }
  fmt::print("memcpy   {:8.4f} s   ({:.2f} GiB/s each way)\n", floor_s, moved_mib / 1024 / floor_s);

  for (const std::string call : {"plain", "stream"}) {
    Timing best{1e9, 0};
    for (int round = 0; round < 3; ++round) {
      const Timing t = run_calls(*app, *boot, *config, call, calls, inputs);
      if (t.calls - t.device < best.calls - best.device) best = t;
    }
    const double host_s = best.calls - best.device;
    fmt::print("{:6}   calls {:.4f} s, device {:.4f} s, host {:.4f} s = {:.2f}x memcpy ({:.2f} GiB/s each way)\n", call,
               best.calls, best.device, host_s, host_s / floor_s, moved_mib / 1024 / host_s);
  }

  std::vector<std::string> argv_cli = {ZYR_CLI,
                                       "host-run",
                                       (dir / "app.zyrpkg").string(),
                                       (dir / "boot.elf").string(),
                                       (dir / "config.bin").string(),
                                       "--device",
                                       "sim",
                                       "--input",
                                       "plain=" + (dir / "input.bin").string(),
                                       "--output",
                                       "plain=" + (dir / "output.bin").string()};
  for (std::size_t i = 0; i < calls; ++i) argv_cli.push_back("plain");
  const auto cli = bench::run_command(argv_cli);
  fmt::print(
      "zyr-cli host-run --device sim ({} plain calls from and to files): {:.3f} s, peak RSS {:.0f} MiB, "
      "status {}\n",
      calls, cli.seconds, cli.peak_mib, cli.status);
  return 0;
}
