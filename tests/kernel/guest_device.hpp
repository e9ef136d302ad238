// What the kernel device tests share: the node's path, the ZYR test
// driver's counters and fault switches in sysfs, the process's own view of
// its descriptors and mappings, and a fixture that checks after every case
// that nothing of the node is left open, mapped, registered or pinned.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/device/device.hpp"

namespace zyr::test {

inline constexpr std::string_view kNode = "/dev/zyr0";

// A counter of the driver (/sys/class/misc/zyr0/NAME); -1 when unreadable.
long driver_counter(std::string_view name);

// Polls a counter until it reaches `at_least`; false after `timeout`.
bool wait_for_counter(std::string_view name, long at_least, std::chrono::milliseconds timeout);

// A fault switch set for the lifetime of the object, then healed (0).
class FaultSwitch {
 public:
  FaultSwitch(std::string_view name, std::string_view value);
  ~FaultSwitch();
  FaultSwitch(const FaultSwitch&) = delete;
  FaultSwitch& operator=(const FaultSwitch&) = delete;

 private:
  std::string name_;
};

// This process's descriptors that refer to the node, and its mappings of it.
std::vector<std::string> node_descriptors();
std::vector<std::string> node_mappings();

// The device opened through the Linux backend; the case fails without it.
driver::Device open_node();

class GuestDevice : public ::testing::Test {
 protected:
  void TearDown() override;
};

}  // namespace zyr::test
