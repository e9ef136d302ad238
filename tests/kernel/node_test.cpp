// The node itself under a real kernel: open, the window mapping, the
// request dispatch with its strict argument checks, the control-unit
// mailbox, and the release of everything on success and on failure.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "contract/registers.hpp"
#include "contract/requests.hpp"
#include "driver/device/linux_backend.hpp"
#include "guest_device.hpp"

namespace zyr::test {
namespace {

namespace req = contract::request;
using NodeTest = GuestDevice;

// Success maps to "ok" so each case compares one string whether the request passed or failed.
std::string message_of(const driver::DriverResult<void>& r) { return r ? "ok" : r.error().message(); }

TEST_F(NodeTest, OpensMapsTheWindowAndReleasesBoth) {
  {
    auto device = open_node();
    ASSERT_TRUE(device.initialize()) << "initialize";
    EXPECT_EQ(node_descriptors().size(), 1u);
    EXPECT_EQ(node_mappings().size(), 1u);
    EXPECT_EQ(driver_counter("open_files"), 1);
    EXPECT_EQ(driver_counter("mappings"), 1);
    // The window is the device's own memory: its reset value shows, and a
    // write reaches the device and stays there.
    EXPECT_EQ(device.read_config(contract::xb::kCcsr).value(), 0x403u);
    ASSERT_TRUE(device.write_config(contract::kLastRegister, 0xC0FFEE01u));
    EXPECT_EQ(device.read_config(contract::kLastRegister).value(), 0xC0FFEE01u);
  }
  // A fresh descriptor still reads the written value, showing the window is device memory rather
  // than per-open storage.
  auto again = open_node();
  EXPECT_EQ(again.read_config(contract::kLastRegister).value(), 0xC0FFEE01u);
  // Puts the register back to 0 so later cases start from a cleared value.
  ASSERT_TRUE(again.write_config(contract::kLastRegister, 0));
}

// "attach ZYR" and "set ZYR ID" fail after the window is mapped: the
// failed open must unmap it and close the descriptor in this process.
TEST_F(NodeTest, FailedOpenReleasesWhatItTook) {
  struct Case {
    const char* request;
    const char* message;
  };
  // The switch lives inside the loop body, so it is healed before the next request is made to
  // fail.
  for (const Case c : {Case{"0x0A", "attach ZYR: Input/output error (os error 5)"},
                       Case{"0x0E", "set ZYR ID: Input/output error (os error 5)"}}) {
    FaultSwitch fault("fail_request", c.request);
    auto device = driver::Device::open(driver::linux_backend(), kNode);
    ASSERT_FALSE(device) << c.request;
    EXPECT_EQ(device.error().message(), c.message);
    // The process's own descriptors and mappings are checked right after the failed open; TearDown
    // then checks the driver's counters.
    EXPECT_EQ(node_descriptors().size(), 0u) << c.request;
    EXPECT_EQ(node_mappings().size(), 0u) << c.request;
  }
}

TEST_F(NodeTest, WindowMapsOnlyWholeSharedAndFromOffsetZero) {
  struct Case {
    const char* name;
    std::size_t length;
    int flags;
    off_t offset;
    bool maps;
  };
  // A raw descriptor is used so every mmap length, flag and offset reaches the driver exactly as
  // written.
  const int fd = ::open(kNode.data(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case c : {Case{"whole window", contract::kWindowSize, MAP_SHARED, 0, true},
                       Case{"half window", contract::kWindowSize / 2, MAP_SHARED, 0, false},
                       Case{"window and a page more", contract::kWindowSize + 4096, MAP_SHARED, 0, false},
                       Case{"from the second page", contract::kWindowSize - 4096, MAP_SHARED, 4096, false},
                       Case{"private", contract::kWindowSize, MAP_PRIVATE, 0, false}}) {
    void* window = ::mmap(nullptr, c.length, PROT_READ | PROT_WRITE, c.flags, fd, c.offset);
    // errno is saved at once, before the EXPECT macros can overwrite it.
    const int error = errno;
    EXPECT_EQ(window != MAP_FAILED, c.maps) << c.name;
    if (window != MAP_FAILED) {
      ::munmap(window, c.length);
    } else {
      // Only refused mappings check the error, and every refusal must be EINVAL.
      EXPECT_EQ(error, EINVAL) << c.name;
    }
  }
  ::close(fd);
}

// Every case passes its argument as a plain value: requests that take no argument refuse a nonzero
// one with EINVAL, while requests that read a record treat 8 as an address and fail with EFAULT.
TEST_F(NodeTest, RequestsAreCheckedStrictly) {
  auto device = open_node();
  struct Case {
    const char* name;
    std::uint64_t request;
    std::uint64_t argument;
    const char* message;
  };
  const Case cases[] = {
      {"unknown request", 0xC008ED99, 0, "probe: Inappropriate ioctl for device (os error 25)"},
      {"other type byte", 0xC008EE0A, 0, "probe: Inappropriate ioctl for device (os error 25)"},
      {"attach ZYR with a value", req::kAttach, 1, "probe: Invalid argument (os error 22)"},
      {"stop monitoring with a value", req::kStopMonitoring, 7, "probe: Invalid argument (os error 22)"},
      {"detach all with a value", req::kDetachAllBuffers, 1, "probe: Invalid argument (os error 22)"},
      {"secondary ID from a bad address", req::kSetSecondaryId, 8, "probe: Bad address (os error 14)"},
      {"mailbox from a bad address", req::kMailbox, 8, "probe: Bad address (os error 14)"},
      {"attach buffer from a bad address", req::kAttachBuffer, 8, "probe: Bad address (os error 14)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(device.ioctl_value(c.request, c.argument, "probe")), c.message) << c.name;
  }
}

// Goes around Device::open so nothing is attached yet. errno is cleared first so a stale ENXIO
// cannot satisfy the check, and after attaching, the same request succeeds.
TEST_F(NodeTest, RequestsBeforeAttachAreRefused) {
  const int fd = ::open(kNode.data(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(::ioctl(fd, static_cast<unsigned long>(req::kStopMonitoring), 0UL), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(::ioctl(fd, static_cast<unsigned long>(req::kAttach), 0UL), 0);
  EXPECT_EQ(::ioctl(fd, static_cast<unsigned long>(req::kStopMonitoring), 0UL), 0);
  ::close(fd);
}

TEST_F(NodeTest, ControlUnitAnswersTheResetOnly) {
  auto device = open_node();
  // The refused message counts as a transaction too, so the counter rises by two.
  const long before = driver_counter("mailbox_transactions");
  auto answer = device.mailbox(contract::MailboxMessage{{contract::kMailboxResetRequest, 0, 0, 0, 0}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, (contract::MailboxMessage{{0x40780001u, 0, 0, 0, 0}}));
  auto unknown = device.mailbox(contract::MailboxMessage{{0x12345678u, 1, 2, 3, 4}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "CMU mailbox transaction: Invalid argument (os error 22)");
  EXPECT_EQ(driver_counter("mailbox_transactions"), before + 2);
}

TEST_F(NodeTest, InitializeRefusesAWrongResetAnswer) {
  auto device = open_node();
  // The switch makes the mailbox return another answer to the reset, and initialize must reject
  // anything but the expected reset response.
  FaultSwitch fault("mailbox_answer", "0x4079020E");
  auto r = device.initialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid device data: unexpected CMU reset response");
}

}  // namespace
}  // namespace zyr::test
