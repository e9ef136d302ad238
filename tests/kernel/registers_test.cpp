// Register traffic with a device that really runs at the same time: marks
// taken and acknowledged by the device thread (and left alone under the
// ignore_marks fault), and the exchange-buffer guard's writes seen by the
// device in the order the host issues them.
#include <chrono>
#include <cstdint>

#include "contract/registers.hpp"
#include "driver/loading/exchange_buffer.hpp"
#include "guest_device.hpp"

namespace zyr::test {
namespace {

using namespace std::chrono_literals;
using RegistersTest = GuestDevice;

TEST_F(RegistersTest, DeviceTakesBothMarks) {
  auto device = open_node();
  const long taken = driver_counter("host_marks_taken");
  const long steps = driver_counter("device_steps");
  ASSERT_TRUE(device.set_mark(7));
  auto host = device.wait_mark(contract::kHostMarkRegister, 0, 5s);
  EXPECT_TRUE(host) << host.error().message();
  ASSERT_TRUE(device.write_sync_mark(contract::kDeviceMarkRegister, 1));
  auto dev = device.wait_mark(contract::kDeviceMarkRegister, 0, 5s);
  EXPECT_TRUE(dev) << dev.error().message();
  EXPECT_EQ(driver_counter("host_marks_taken"), taken + 1);
  EXPECT_EQ(driver_counter("device_steps"), steps + 1);
}

TEST_F(RegistersTest, UnacknowledgedMarkTimesOut) {
  struct Case {
    std::uint32_t reg;
    std::uint32_t mark;
    const char* message;
  };
  auto device = open_node();
  for (const Case c :
       {Case{contract::kHostMarkRegister, 5, "device timeout: HSP register 0x302c: expected 0, observed 5"},
        Case{contract::kDeviceMarkRegister, 1, "device timeout: HSP register 0x3030: expected 0, observed 1"}}) {
    {
      FaultSwitch fault("ignore_marks", "1");
      ASSERT_TRUE(device.write_sync_mark(c.reg, c.mark));
      auto r = device.wait_mark(c.reg, 0, 300ms);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
    // Healed, the device takes the mark that waited.
    auto r = device.wait_mark(c.reg, 0, 5s);
    EXPECT_TRUE(r) << r.error().message();
  }
}

// The device checks, each time it sees the CCSR's load bits change, that
// the sixteen control registers already hold what the host writes before
// the CCSR; the host waits until the device has seen each state.
TEST_F(RegistersTest, DeviceSeesExchangeBuffersHeldAndReleasedInOrder) {
  auto device = open_node();
  const long violations = driver_counter("xb_violations");
  const std::uint32_t ccsr = device.read_config(contract::xb::kCcsr).value();
  for (int round = 0; round < 10; ++round) {
    const long holds = driver_counter("xb_holds"), releases = driver_counter("xb_releases");
    auto guard = driver::ExchangeBufferGuard::create(device);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(guard->saved_ccsr(), ccsr);
    ASSERT_TRUE(wait_for_counter("xb_holds", holds + 1, 5s)) << "round " << round;
    ASSERT_TRUE(guard->restore_primary());
    ASSERT_TRUE(guard->restore_all());
    ASSERT_TRUE(wait_for_counter("xb_releases", releases + 1, 5s)) << "round " << round;
  }
  EXPECT_EQ(driver_counter("xb_violations"), violations);
  EXPECT_EQ(device.read_config(contract::xb::kCcsr).value(), ccsr);
}

}  // namespace
}  // namespace zyr::test
