// Host memory registered with a real driver: the strict checks of the
// registration, pinning and unpinning, slots dropped with their descriptor,
// the device thread writing pinned pages while the host reads them, and a
// host session exchanging data with the device thread through its pages.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "contract/requests.hpp"
#include "driver/device/host_buffer.hpp"
#include "driver/host/host_session.hpp"
#include "guest_device.hpp"
#include "package/application.hpp"

namespace zyr::test {
namespace {

using namespace std::chrono_literals;
using HostPagesTest = GuestDevice;

constexpr std::size_t kPage = 4096;

std::string attach_raw(const driver::Device& device, std::uint32_t index, std::uint32_t size, std::uint64_t address) {
  contract::AttachBufferData record{index, size, address};
  auto r = device.ioctl_pointer(contract::request::kAttachBuffer, &record, "attach host buffer");
  return r ? "ok" : r.error().message();
}

std::uint32_t load_word(std::uint8_t* at) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).load();
}

TEST_F(HostPagesTest, RegistrationIsCheckedStrictly) {
  auto device = open_node();
  auto buffer = driver::HostBuffer::create(2 * kPage).value();
  const auto address = reinterpret_cast<std::uint64_t>(buffer.data());
  // Two pages of which only the first stays mapped.
  auto* holey = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(holey, MAP_FAILED);
  ::munmap(holey + kPage, kPage);
  const auto hole = reinterpret_cast<std::uint64_t>(holey + kPage);
  struct Case {
    const char* name;
    std::uint32_t index;
    std::uint32_t size;
    std::uint64_t address;
    const char* message;
  };
  const std::string invalid = "attach host buffer: Invalid argument (os error 22)";
  const std::string fault = "attach host buffer: Bad address (os error 14)";
  const Case cases[] = {
      {"slot past the table", 64, 16, address, invalid.c_str()},
      {"slot far past the table", 0xFFFFFFFF, 16, address, invalid.c_str()},
      {"empty buffer", 0, 0, address, invalid.c_str()},
      {"buffer above 64 MiB", 0, 0x4000001, address, invalid.c_str()},
      {"unmapped memory", 0, 16, hole, fault.c_str()},
      {"buffer running past its mapping", 0, 2 * kPage, hole - kPage, fault.c_str()},
      {"kernel address", 0, 16, 0xFFFF888000000000ull, fault.c_str()},
      {"address wrapping around", 0, 0x2000, 0xFFFFFFFFFFFFF000ull, fault.c_str()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attach_raw(device, c.index, c.size, c.address), c.message) << c.name;
    EXPECT_EQ(driver_counter("registrations"), 0) << c.name;
    EXPECT_EQ(driver_counter("pinned_pages"), 0) << c.name;
  }
  // The last slot and a buffer of exactly 64 MiB are still accepted.
  auto large = driver::HostBuffer::create(0x4000000).value();
  EXPECT_EQ(attach_raw(device, 63, 0x4000000, reinterpret_cast<std::uint64_t>(large.data())), "ok");
  EXPECT_EQ(driver_counter("pinned_pages"), 0x4000000 / static_cast<long>(kPage));
  device.detach_buffer(63);
  ::munmap(holey, kPage);
}

TEST_F(HostPagesTest, SlotIsHeldUntilDetached) {
  auto device = open_node();
  auto buffer = driver::HostBuffer::create(kPage).value();
  ASSERT_TRUE(device.attach_buffer(5, buffer.data(), 100));
  EXPECT_EQ(attach_raw(device, 5, 100, reinterpret_cast<std::uint64_t>(buffer.data())),
            "attach host buffer: Device or resource busy (os error 16)");
  EXPECT_TRUE(device.ioctl_value(contract::request::kDetachBuffer, 5, "detach"));
  auto again = device.ioctl_value(contract::request::kDetachBuffer, 5, "detach");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "detach: Invalid argument (os error 22)");
}

// A buffer that starts 100 bytes into a page and is three pages long
// touches four pages; all four are pinned while it is registered.
TEST_F(HostPagesTest, RegistrationPinsEveryPageTouched) {
  auto device = open_node();
  auto buffer = driver::HostBuffer::create(4 * kPage).value();
  {
    auto attachment = driver::BufferAttachment::create(device, 3, buffer.data() + 100, 3 * kPage);
    ASSERT_TRUE(attachment) << attachment.error().message();
    EXPECT_EQ(driver_counter("registrations"), 1);
    EXPECT_EQ(driver_counter("pinned_pages"), 4);
  }
  EXPECT_EQ(driver_counter("registrations"), 0);
  EXPECT_EQ(driver_counter("pinned_pages"), 0);

  ASSERT_TRUE(device.attach_buffer(0, buffer.data(), kPage));
  ASSERT_TRUE(device.attach_buffer(1, buffer.data() + kPage, 2 * kPage));
  EXPECT_EQ(driver_counter("pinned_pages"), 3);
  ASSERT_TRUE(device.detach_all_buffers());
  EXPECT_EQ(driver_counter("registrations"), 0);
}

// Registrations the program never detached go with the descriptor.
TEST_F(HostPagesTest, ClosingTheNodeDropsItsRegistrations) {
  auto buffer = driver::HostBuffer::create(3 * kPage).value();
  {
    auto device = open_node();
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      ASSERT_TRUE(device.attach_buffer(slot, buffer.data() + slot * kPage, kPage));
    }
    EXPECT_EQ(driver_counter("registrations"), 3);
  }
}

// While the heartbeat slot is registered the device thread writes a rising
// count into its first and last words; the host sees both rise while it
// runs, and sees them stand still once the slot is detached.
TEST_F(HostPagesTest, DeviceWritesPinnedPagesWhileTheHostRuns) {
  auto device = open_node();
  const std::size_t size = 2 * kPage + 8;
  auto buffer = driver::HostBuffer::create(size).value();
  std::uint8_t* first = buffer.data();
  std::uint8_t* last = buffer.data() + size - 4;
  {
    auto attachment = driver::BufferAttachment::create(device, 63, buffer.data(), size);
    ASSERT_TRUE(attachment) << attachment.error().message();
    std::uint32_t seen_first = 0, seen_last = 0, rises = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rises < 50 && std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t f = load_word(first), l = load_word(last);
      if (f > seen_first && l > seen_last) ++rises;
      seen_first = f;
      seen_last = l;
      std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(rises, 50u) << "first word " << seen_first << ", last word " << seen_last;
  }
  const std::uint32_t first_after = load_word(first), last_after = load_word(last);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(load_word(first), first_after);
  EXPECT_EQ(load_word(last), last_after);
}

// The test application of the device thread: on every device-mark step,
// command 1 in slot 0 makes it write the inverted bytes of slot 1 into
// slot 2. Pages 1 and 2 span several memory pages and end mid-page.
package::HostExchange invert_exchange(std::uint64_t data_size, std::uint32_t phases) {
  package::HostExchange exchange;
  exchange.command_page = 0;
  exchange.command_offset = 0;
  exchange.pages = {{0, 64}, {1, data_size}, {2, data_size}};
  exchange.attach_order = {0, 1, 2};
  package::HostCall call;
  call.name = "invert";
  call.command = 1;
  call.phases = phases;
  call.inputs = {{1, 0, 0, data_size}};
  call.outputs = {{2, 0, 0, data_size}};
  exchange.calls = {call};
  return exchange;
}

TEST_F(HostPagesTest, HostSessionExchangesDataWithTheDeviceThread) {
  auto device = open_node();
  const std::uint64_t size = 3 * kPage + 100;
  const std::uint32_t phases = 2, calls = 25;
  const long steps = driver_counter("device_steps");
  const long marks = driver_counter("host_marks_taken");
  {
    auto session = driver::HostSession::create(device, invert_exchange(size, phases));
    ASSERT_TRUE(session) << session.error().message();
    auto started = session->start();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(driver_counter("registrations"), 3);
    EXPECT_TRUE(wait_for_counter("host_marks_taken", marks + 1, 5s));

    std::vector<std::uint8_t> input(size);
    for (std::uint32_t round = 0; round < calls; ++round) {
      for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7 + round * 13);
      auto output = session->invoke("invert", input);
      ASSERT_TRUE(output) << output.error().message();
      ASSERT_EQ(output->size(), input.size());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < input.size(); ++i) wrong += (*output)[i] != static_cast<std::uint8_t>(~input[i]);
      EXPECT_EQ(wrong, 0u) << "round " << round;
    }
  }
  // One step for the start-up acknowledgement, then one per phase.
  EXPECT_EQ(driver_counter("device_steps"), steps + 1 + calls * phases);
}

}  // namespace
}  // namespace zyr::test
