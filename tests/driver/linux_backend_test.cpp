// The Linux backend against real files: the opening failures a user meets
// (a missing node, a NUL in the path, a file that is not a ZYR node) leave
// no descriptor and no mapping behind, and the register accesses are plain
// 32-bit loads and stores on the shared mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/run_program.hpp"
#include "contract/registers.hpp"
#include "driver/device/device.hpp"
#include "driver/device/linux_backend.hpp"
#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

namespace fs = std::filesystem;
using driver::Device;

// Descriptors open on `path`, and mappings of it, in this process.
int descriptors_on(const fs::path& path) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++n;
  }
  return n;
}

int mappings_of(const fs::path& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    if (line.ends_with(" " + path.string())) ++n;
  }
  return n;
}

TEST(LinuxDevice, MissingNodeFailsToOpenWithTheOsError) {
  TempDir dir;
  auto d = Device::open(driver::linux_backend(), (dir / "zyr0").string());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind(), driver::DriverError::Kind::Io);
  EXPECT_EQ(d.error().detail(), "open ZYR device");
  EXPECT_EQ(d.error().message(), "open ZYR device: No such file or directory (os error 2)");
  ASSERT_NE(d.error().source(), nullptr);
  EXPECT_EQ(d.error().source()->message(), "No such file or directory (os error 2)");
}

TEST(LinuxDevice, NulInPathIsRefusedBeforeOpening) {
  TempDir dir;
  write_bytes(dir / "zyr0", "x");
  const std::string path = (dir / "zyr0").string() + std::string("\0suffix", 7);
  auto d = Device::open(driver::linux_backend(), path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "invalid device data: NUL in path");
  EXPECT_EQ(descriptors_on(dir / "zyr0"), 0);
}

TEST(LinuxDevice, RegularFileIsNoZyrNodeAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path node = dir / "zyr0";
  write_bytes(node, std::string(16, '\0'));
  auto d = Device::open(driver::linux_backend(), node.string());
  ASSERT_FALSE(d);
  // A regular file maps but refuses the driver's requests.
  EXPECT_EQ(d.error().message(), "attach ZYR: Inappropriate ioctl for device (os error 25)");
  EXPECT_EQ(descriptors_on(node), 0);
  EXPECT_EQ(mappings_of(node), 0);
}

TEST(LinuxDevice, UnmappableNodeFailsAtTheMappingAndClosesIt) {
  // The standard streams of a test run may already be /dev/null.
  const int before = descriptors_on("/dev/null");
  auto d = Device::open(driver::linux_backend(), "/dev/null");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "map configuration BAR: No such device (os error 19)");
  EXPECT_EQ(descriptors_on("/dev/null"), before);
}

TEST(LinuxDevice, DirectoryFailsToOpen) {
  TempDir dir;
  auto d = Device::open(driver::linux_backend(), dir.path().string());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "open ZYR device: Is a directory (os error 21)");
}

TEST(LinuxBackend, RegisterAccessesAreWordsOfTheSharedMapping) {
  TempDir dir;
  const fs::path file = dir / "window";
  write_bytes(file, std::string(contract::kWindowSize, '\0'));
  auto& backend = driver::linux_backend();
  const int fd = backend.open_node(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* window = backend.map_window(fd, contract::kWindowSize);
  ASSERT_NE(window, nullptr);
  backend.store32(window, 0x302C, 0x11223344);
  backend.store32(window, contract::kLastRegister, 0xA5A5A5A5);
  EXPECT_EQ(backend.load32(window, 0x302C), 0x11223344u);
  backend.unmap_window(window, contract::kWindowSize);
  backend.close_node(fd);
  EXPECT_EQ(descriptors_on(file), 0);
  EXPECT_EQ(mappings_of(file), 0);

  const std::string bytes = slurp(file);
  ASSERT_EQ(bytes.size(), contract::kWindowSize);
  EXPECT_EQ(bytes.substr(0x302C, 4), std::string("\x44\x33\x22\x11", 4));
  EXPECT_EQ(bytes.substr(contract::kLastRegister, 4), std::string(4, '\xA5'));
}

TEST(LinuxBackend, ClockIsMonotonicAndSleepWaits) {
  auto& backend = driver::linux_backend();
  const auto before = backend.monotonic_now();
  backend.poll_sleep(std::chrono::microseconds(100));
  const auto after = backend.monotonic_now();
  EXPECT_GE(after - before, std::chrono::microseconds(100));
}

}  // namespace
}  // namespace zyr::test
