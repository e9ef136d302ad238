// Shared helpers of the loader tests: applications built in code, a
// simulated device with an opened Device on it, and the two checks every
// simulated load ends with — after a success each tile's memory holds its
// image byte for byte, after a failure nothing stays registered and the
// exchange-buffer registers are back as they were.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "contract/loading.hpp"
#include "driver/device/device.hpp"
#include "driver/loading/loader.hpp"
#include "package/application.hpp"
#include "package/device_images.hpp"
#include "package/package_builder.hpp"
#include "package/package_writer.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

namespace zyr::test {

inline const bool kQuietLogs = (log::configure("warn", log::Format::Plain), true);

template <typename T, typename E>
std::string outcome(const std::expected<T, E>& r) {
  return r ? std::string("ok") : r.error().message();
}

// The bytes of tile `tile`'s image in the default applications: distinct per tile.
inline std::vector<std::uint8_t> pattern(std::uint32_t tile, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(tile * 7 + i * 13 + (i >> 8));
  return bytes;
}

// An application of `tiles` tiles (physical numbers 0 … tiles − 1), each one
// segment at 0x4C010 with `image_bytes` distinct bytes; `edit` may change
// the builder before the package is built.
inline package::Application make_app(std::uint32_t tiles, std::size_t image_bytes = 100,
                                     const std::function<void(package_writer::PackageBuilder&)>& edit = {}) {
  package_writer::PackageBuilder b;
  b.compression = package_writer::Compression::Raw;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    auto& tile = b.add_tile(t, 0x4C010);
    b.add_segment(tile, 0x4C010, pattern(t, image_bytes));
  }
  if (edit) edit(b);
  auto raw = b.build();
  auto app = package::Application::read_bytes(package_writer::serialize(raw));
  EXPECT_TRUE(app) << outcome(app);
  return app ? std::move(*app) : package::Application{};
}

inline std::vector<std::uint8_t> bootloader_file(std::size_t bytes = 1000) {
  return package_writer::bootloader_elf(pattern(99, bytes));
}

// A simulated device with a Device opened on it.
struct Sim {
  std::unique_ptr<sim::SimDevice> sim;
  std::optional<driver::Device> device;

  explicit Sim(std::string_view text = "sim") {
    auto made = sim::SimDevice::from_text(text);
    if (!made) ADD_FAILURE() << made.error();
    sim = made ? std::move(*made) : std::make_unique<sim::SimDevice>();
    auto d = driver::Device::open(*sim, "sim");
    EXPECT_TRUE(d) << outcome(d);
    if (d) device.emplace(std::move(*d));
  }

  sim::DeviceModel& model() { return sim->model(); }
  sim::EventLog& events() { return sim->events(); }

  driver::DriverResult<void> load(const package::Application& app, std::uint32_t final_mark = 0,
                                  const std::vector<std::uint8_t>& boot = bootloader_file()) {
    auto loader = driver::Loader::create(*device, boot);
    if (!loader) return std::unexpected(loader.error());
    return loader->load(app, final_mark);
  }

  // Values written to a register, in order.
  std::vector<std::uint32_t> writes_to(std::uint32_t offset) const {
    std::vector<std::uint32_t> out;
    for (const auto& e : sim->events().all()) {
      if (e.kind == sim::EventKind::Write && e.code == offset) out.push_back(static_cast<std::uint32_t>(e.value));
    }
    return out;
  }
};

// After a successful load: every tile's memory from 0x4C010 holds its
// image, zero-extended to the secondary loader's minimum, then zeros to the
// end of the last frame; nothing broke the device contract.
inline void expect_tiles_loaded(sim::DeviceModel& model, const package::Application& app) {
  EXPECT_TRUE(model.violations().empty()) << model.violations().front().detail;
  for (const auto& tile : app.tiles) {
    auto image = app.tile_image(tile.physical_tile);
    ASSERT_TRUE(image);
    const std::size_t extended = std::max<std::size_t>(image->size(), contract::kMinimumImage);
    const std::size_t framed = (extended + 991) / 992 * 992;
    auto memory = model.tile_memory().read(tile.physical_tile, contract::kSecondaryLoaderAddress, framed);
    image->resize(framed, 0);
    ASSERT_EQ(memory, *image) << "tile " << tile.physical_tile;
    ASSERT_EQ(model.tile_memory().bytes(tile.physical_tile).size(), 0x10 + framed) << "tile " << tile.physical_tile;
  }
}

// After a failed load: no host memory stays registered, and the
// exchange-buffer registers are as they were before the load.
inline void expect_released(sim::DeviceModel& model) {
  EXPECT_TRUE(model.driver().slots().empty());
  EXPECT_TRUE(model.exchange_buffers().restored());
}

}  // namespace zyr::test
