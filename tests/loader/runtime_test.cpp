// Runtime::open and Runtime::load on the simulated device: the device is
// released after a failed open, and the package's configuration writes
// reach the device only after the initial synchronisation.
#include <gtest/gtest.h>

#include "contract/registers.hpp"
#include "driver/device/linux_backend.hpp"
#include "driver/loading/exchange_buffer.hpp"
#include "loader_fixture.hpp"
#include "runtime/runtime.hpp"

namespace zyr::test {
namespace {

TEST(Runtime, BadConfigurationImageClosesTheDeviceAgain) {
  sim::SimDevice sim;
  std::vector<std::uint8_t> image = package_writer::configuration_image({});
  // Overwriting byte 6 makes the image invalid; the checks below require open to leave the node
  // neither open nor mapped.
  image[6] = 'X';
  auto runtime = runtime::Runtime::open(sim, "sim", image);
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message(), "driver error: invalid device data: bad configuration image");
  EXPECT_FALSE(sim.is_open());
  EXPECT_FALSE(sim.is_mapped());
}

TEST(Runtime, MissingNodeIsADriverErrorAroundTheOpenError) {
  // A path that cannot exist makes the real backend's open fail with ENOENT.
  auto runtime = runtime::Runtime::open(driver::linux_backend(), "/nonexistent/zyr0", {});
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message(), "driver error: open ZYR device: No such file or directory (os error 2)");
  // The error keeps the backend's open error as its cause, so the chain has two levels with that
  // message inside.
  const Error chain = runtime.error().to_error();
  ASSERT_NE(chain.cause(), nullptr);
  EXPECT_EQ(chain.cause()->message(), "open ZYR device: No such file or directory (os error 2)");
}

// The register writes after the last mark, other than the exchange-buffer
// guard's own restore on release.
std::vector<std::string> writes_after_initial_sync(sim::SimDevice& sim) {
  const auto& events = sim.events().all();
  // Index of the last non-zero write to the host mark, which is the initial-sync mark.
  std::size_t last_mark = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == sim::EventKind::Write && events[i].code == 0x302C && events[i].value != 0) last_mark = i;
  }
  std::vector<std::string> out;
  for (std::size_t i = last_mark + 1; i < events.size(); ++i) {
    // Writes to kCcsr and to the 16 exchange-buffer address registers belong to the guard's
    // restore and are skipped.
    if (events[i].kind != sim::EventKind::Write || events[i].code == contract::xb::kCcsr) continue;
    bool exchange_buffer = false;
    for (std::uint32_t x = 0; x < 16; ++x) exchange_buffer |= events[i].code == contract::xb::address(x);
    if (!exchange_buffer) out.push_back(sim::describe(events[i]));
  }
  return out;
}

TEST(Runtime, PackageConfigurationWritesFollowTheInitialSynchronisation) {
  sim::SimDevice sim;
  // The configuration image carries its own write, 0x100 = 1, which must not appear among the
  // writes after the sync.
  auto runtime = runtime::Runtime::open(sim, "sim", package_writer::configuration_image({{{0x100, 1}}}));
  ASSERT_TRUE(runtime) << outcome(runtime);
  const auto app = make_app(64, 100, [](auto& b) { b.device_config_writes = {{0x4000, 0xAB}, {0x104, 0xCD}}; });
  ASSERT_TRUE(runtime->load(app, bootloader_file(), 0));
  // Package writes follow in listed order, 0x4000 before 0x104, not sorted by offset.
  EXPECT_EQ(writes_after_initial_sync(sim), (std::vector<std::string>{"write 0x4000 0xab", "write 0x104 0xcd"}));
  expect_tiles_loaded(sim.model(), app);
}

TEST(Runtime, NoPackageConfigurationWritesMeansNoWriteAfterTheLoad) {
  sim::SimDevice sim;
  auto runtime = runtime::Runtime::open(sim, "sim", package_writer::configuration_image({}));
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(runtime->load(make_app(64), bootloader_file(), 0));
  EXPECT_TRUE(writes_after_initial_sync(sim).empty());
}

TEST(Runtime, ConfigurationWriteOutsideTheWindowFailsAfterTheLoad) {
  sim::SimDevice sim;
  auto runtime = runtime::Runtime::open(sim, "sim", package_writer::configuration_image({}));
  ASSERT_TRUE(runtime);
  const auto app = make_app(64, 100, [](auto& b) {
    // 0x80000 lies outside the configuration window: 0x4000 before it is written, and 0x4004 after
    // it never is.
    b.device_config_writes = {{0x4000, 7}, {0x80000, 8}, {0x4004, 9}};
  });
  auto r = runtime->load(app, bootloader_file(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "driver error: invalid device data: configuration offset 0x80000");
  expect_tiles_loaded(sim.model(), app);  // the application was loaded first
  EXPECT_EQ(writes_after_initial_sync(sim), std::vector<std::string>{"write 0x4000 0x7"});
}

TEST(Runtime, LoadErrorsAreDriverErrorsAroundTheLoaderError) {
  sim::SimDevice sim;
  auto runtime = runtime::Runtime::open(sim, "sim", package_writer::configuration_image({}));
  ASSERT_TRUE(runtime);
  // 4097 bytes is one over 4096; the refusal comes before any autoloader command.
  auto r = runtime->load(make_app(64), bootloader_file(4097), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "driver error: invalid device data: bootloader exceeds descriptor area");
  EXPECT_EQ(sim.model().autoloader().commands(), 0u);
}

}  // namespace
}  // namespace zyr::test
