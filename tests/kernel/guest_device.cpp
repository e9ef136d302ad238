// The shared helpers of the kernel device tests: sysfs reads and writes for
// the driver's counters and fault switches, /proc/self scans for the node's
// descriptors and mappings, and the leak check run after every case.
#include "guest_device.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "driver/device/linux_backend.hpp"

namespace zyr::test {
namespace {

// The trailing slash lets a counter name be appended directly to form its sysfs path.
const std::string kCounters = "/sys/class/misc/zyr0/";
const std::string kParameters = "/sys/module/zyr_test_driver/parameters/";

// The stream is checked only after close(), so a failed open, write or flush all end in one
// non-fatal test failure and the case goes on.
void write_text(const std::string& path, std::string_view value) {
  std::ofstream out(path);
  out << value;
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << value << " to " << path;
}

}  // namespace

// Yields -1 both when the file cannot be opened and when its text does not parse as a long,
// because either leaves the stream failed.
long driver_counter(std::string_view name) {
  std::ifstream in(kCounters + std::string(name));
  long value = -1;
  in >> value;
  return in ? value : -1;
}

// The counter is read before the deadline is checked, so a counter already at `at_least` returns
// true even with a zero timeout; an unreadable counter (-1) keeps it polling every millisecond
// until the deadline.
bool wait_for_counter(std::string_view name, long at_least, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (driver_counter(name) < at_least) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

FaultSwitch::FaultSwitch(std::string_view name, std::string_view value) : name_(name) {
  write_text(kParameters + name_, value);
}

// Writing "0" when the object leaves scope heals the switch even when an ASSERT ends the case
// early.
FaultSwitch::~FaultSwitch() { write_text(kParameters + name_, "0"); }

// Each /proc/self/fd entry is a symlink; entries whose link cannot be read are skipped through the
// error code instead of throwing. The descriptor numbers come back as strings.
std::vector<std::string> node_descriptors() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == kNode) found.push_back(entry.path().filename().string());
  }
  return found;
}

// A file mapping's line in /proc/self/maps ends with the mapped path, so a suffix match finds
// every mapping of the node.
std::vector<std::string> node_mappings() {
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(kNode)) found.push_back(line);
  }
  return found;
}

// Returning a Device is impossible without one, so after recording the failure the whole test
// process aborts.
driver::Device open_node() {
  auto device = driver::Device::open(driver::linux_backend(), kNode);
  if (!device) {
    ADD_FAILURE() << device.error().message();
    std::abort();
  }
  return std::move(*device);
}

// Runs after the case's locals are destroyed, so anything still open, mapped, registered or pinned
// here outlived the case. An unreadable counter reads -1 and also fails.
void GuestDevice::TearDown() {
  EXPECT_EQ(node_descriptors(), std::vector<std::string>{});
  EXPECT_EQ(node_mappings(), std::vector<std::string>{});
  for (const char* counter : {"open_files", "mappings", "registrations", "pinned_pages"}) {
    EXPECT_EQ(driver_counter(counter), 0) << counter;
  }
}

}  // namespace zyr::test
