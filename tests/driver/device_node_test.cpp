// The device node on the simulated backend: the opening sequence and its
// failures (with the node released exactly once), the register offset rule,
// host buffer registration and the requests' argument records, the mailbox,
// and the rule that only a return value of 0 is success.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "contract/requests.hpp"
#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

using driver::Device;
using sim::EventKind;

// The opening sequence produces exactly four events: open node, map window, then the attach and
// set-id requests, both sent with argument 0.
TEST(DeviceOpen, OpensMapsAttachesAndSetsTheIdInThatOrder) {
  SimBench bench;
  std::vector<nlohmann::json> records;
  records = log_records([&] { ASSERT_TRUE(bench.open()); });
  const auto& events = bench.events().all();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, EventKind::Open);
  EXPECT_EQ(events[1].kind, EventKind::Map);
  EXPECT_EQ(bench.events().request_names(), (std::vector<std::string>{"attach", "set-id"}));
  EXPECT_EQ(events[2].value, 0u);
  EXPECT_EQ(events[3].value, 0u);
  EXPECT_EQ(bench.device->fd(), sim::SimDevice::kFd);
  EXPECT_EQ(messages(records), (std::vector<std::string>{"opening ZYR device", "ZYR device attached"}));
  EXPECT_EQ(records[0]["path"], "sim");
  EXPECT_EQ(records[1]["path"], "sim");

  // Destroying the device releases the window and the node once each, and the simulated device
  // records no misuse.
  bench.device.reset();
  EXPECT_EQ(bench.events().count(EventKind::Unmap), 1u);
  EXPECT_EQ(bench.events().count(EventKind::Close), 1u);
  EXPECT_EQ(bench.events().count(EventKind::Violation), 0u);
}

// Whatever a step acquired is released, and nothing else: a failed open leaves nothing, a failed
// map leaves only the node to close, and a failed request unmaps and closes. In the "+1" case
// attach returns a positive value with errno left at 0. It is still a failure, so the message
// reads "Success (os error 0)".
TEST(DeviceOpen, FailureAtEachStepReleasesWhatExistsExactlyOnce) {
  struct Case {
    const char* text;
    const char* message;
    std::size_t unmaps, closes;
  };
  const Case cases[] = {
      {"sim:fail=open:ENOENT", "open ZYR device: No such file or directory (os error 2)", 0, 0},
      {"sim:fail=map:ENOMEM", "map configuration BAR: Cannot allocate memory (os error 12)", 0, 1},
      {"sim:fail=attach:ENOTTY", "attach ZYR: Inappropriate ioctl for device (os error 25)", 1, 1},
      {"sim:fail=set-id:EIO", "set ZYR ID: Input/output error (os error 5)", 1, 1},
      {"sim:fail=attach:+1", "attach ZYR: Success (os error 0)", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimBench bench(c.text);
    std::vector<nlohmann::json> records;
    records = log_records([&] { EXPECT_EQ(outcome(bench.open()), c.message); });
    EXPECT_FALSE(bench.device);
    EXPECT_EQ(bench.events().count(EventKind::Unmap), c.unmaps);
    EXPECT_EQ(bench.events().count(EventKind::Close), c.closes);
    EXPECT_EQ(bench.events().count(EventKind::Violation), 0u);
    EXPECT_FALSE(bench.sim->is_open());
    EXPECT_FALSE(bench.sim->is_mapped());
    // The "ZYR device attached" record is logged only after every step succeeds, so a failure
    // leaves only the opening record.
    EXPECT_EQ(messages(records), std::vector<std::string>{"opening ZYR device"});
  }
}

// The string_view is 10 bytes: "/dev/zyr", a NUL, then "0". The embedded NUL would cut the path
// short as a C string, so open refuses it before any backend call.
TEST(DeviceOpen, PathWithNulIsRefusedBeforeTheNodeIsOpened) {
  SimBench bench;
  auto d = Device::open(*bench.sim, std::string_view("/dev/zyr\0"
                                                     "0",
                                                     10));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind(), driver::DriverError::Kind::Invalid);
  EXPECT_EQ(d.error().message(), "invalid device data: NUL in path");
  EXPECT_TRUE(bench.events().all().empty());
}

// The invalid byte 0xFF becomes U+FFFD (bytes EF BF BD), and 0x41 stays as "A". The expected
// literal is split because "\xBDA" would be read as one longer hex escape.
TEST(DeviceOpen, AttachedRecordReplacesInvalidUtf8InThePath) {
  SimBench bench;
  std::vector<nlohmann::json> records = log_records([&] { ASSERT_TRUE(Device::open(*bench.sim, "sim\xff\x41")); });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["path"],
            "sim\xEF\xBF\xBD"
            "A");
}

// After two moves, only the last owner releases the device. The moved-from objects own nothing, so
// the window is unmapped once and the node closed once.
TEST(DeviceOpen, MovedDeviceIsReleasedOnce) {
  SimBench bench;
  {
    auto d = Device::open(*bench.sim, "sim");
    ASSERT_TRUE(d);
    Device moved(std::move(*d));
    Device again(std::move(moved));
  }
  EXPECT_EQ(bench.events().count(EventKind::Unmap), 1u);
  EXPECT_EQ(bench.events().count(EventKind::Close), 1u);
  EXPECT_EQ(bench.events().count(EventKind::Violation), 0u);
}

// An offset is accepted only if it is a multiple of 4 and below the window size 0x80000. The
// refusal message prints the offset in lowercase hex without leading zeros. 0xFFFFFFFC is aligned
// but outside the window.
TEST(DeviceRegisters, OffsetRuleAcceptsWholeWordsOfTheWindowOnly) {
  struct Case {
    std::uint32_t offset;
    const char* placeholder;  // nullptr: accepted
  };
  const Case cases[] = {
      {0x0, nullptr}, {0x7FFC, nullptr},  {0x7FFFC, nullptr},       {0x80000, "80000"},
      {0x2, "2"},     {0x7FFFD, "7fffd"}, {0xFFFFFFFF, "ffffffff"}, {0xFFFFFFFC, "fffffffc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SimBench bench;
    Device& device = bench.opened();
    // Refused offsets poke register 0 instead, which keeps the test's own setup inside the window.
    bench.model().registers().poke(c.offset < 0x80000 && c.offset % 4 == 0 ? c.offset : 0, 0x1234);
    const auto read = device.read_config(c.offset);
    const auto written = device.write_config(c.offset, 0xABCD);
    if (c.placeholder == nullptr) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, 0x1234u);
      EXPECT_TRUE(written);
      EXPECT_EQ(bench.model().registers().peek(c.offset), 0xABCDu);
      // An accepted offset costs exactly one read and one write on the device.
      EXPECT_EQ(bench.events().register_accesses().size(), 2u);
    } else {
      const std::string expected = std::string("invalid device data: configuration offset 0x") + c.placeholder;
      EXPECT_EQ(outcome(read), expected);
      EXPECT_EQ(outcome(written), expected);
      EXPECT_TRUE(bench.events().all().empty()) << "a refused offset touched the device";
    }
  }
  // check_offset applies the same rule without a device: 0x7FFFE is inside the window but not a
  // whole word.
  EXPECT_FALSE(Device::check_offset(0x7FFFE));
  EXPECT_TRUE(Device::check_offset(0x4));
}

// Repeated identical writes are not merged and reads are not cached. The register trace lists
// every call in program order, and the read of 0x14 shows its untouched value 0.
TEST(DeviceRegisters, EachAccessIsOneLoadOrStoreInProgramOrder) {
  SimBench bench;
  Device& device = bench.opened();
  ASSERT_TRUE(device.write_config(0x10, 1));
  ASSERT_TRUE(device.write_config(0x10, 1));
  ASSERT_TRUE(device.read_config(0x14));
  ASSERT_TRUE(device.write_config(0x14, 2));
  EXPECT_EQ(bench.events().register_accesses(),
            (std::vector<std::string>{"write 0x10 0x1", "write 0x10 0x1", "read 0x14 0x0", "write 0x14 0x2"}));
}

TEST(DeviceBuffers, AttachSendsTheRecordAndSizesOutsideOneToFourGibibytesAreRefused) {
  SimBench bench;
  Device& device = bench.opened();
  // A 64-byte buffer is enough: the size checks do not depend on the memory behind the pointer.
  std::array<std::byte, 64> buffer{};

  // Size 0 and 2^32 bytes are refused inside the driver, before any request, because the size
  // field of the attach record cannot hold 2^32.
  EXPECT_EQ(outcome(device.attach_buffer(3, buffer.data(), 0)), "invalid device data: empty host buffer");
  EXPECT_EQ(outcome(device.attach_buffer(3, buffer.data(), std::size_t{1} << 32)),
            "invalid device data: host buffer too large");
  EXPECT_TRUE(bench.events().all().empty()) << "a refused size reached the driver";

  ASSERT_TRUE(device.attach_buffer(3, buffer.data(), buffer.size()));
  const auto ioctls = bench.events().of_kind(EventKind::Ioctl);
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].code, contract::request::kAttachBuffer);
  // The simulated driver stores what the record carried: slot 3 with the buffer's address and its
  // 64-byte size. host_memory(3) shows that the device side sees the same memory, not a copy.
  const auto& slots = bench.model().driver().slots();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.at(3).address, reinterpret_cast<std::uintptr_t>(buffer.data()));
  EXPECT_EQ(slots.at(3).size, 64u);
  EXPECT_EQ(bench.model().host_memory(3).data(), buffer.data());

  // The largest size that fits the record is accepted as it is.
  EXPECT_EQ(outcome(device.attach_buffer(3, buffer.data(), 0xFFFFFFFF)),
            "attach host buffer: Device or resource busy (os error 16)");
}

// The simulated driver is set to fail detach with EIO. detach_buffer returns nothing, so the
// failure is visible only as result -1 in the event log.
TEST(DeviceBuffers, DetachPassesTheIndexAndIgnoresFailure) {
  SimBench bench("sim:fail=detach-buffer:EIO");
  Device& device = bench.opened();
  std::array<std::byte, 8> buffer{};
  ASSERT_TRUE(device.attach_buffer(7, buffer.data(), buffer.size()));
  device.detach_buffer(7);  // fails in the driver; nothing to report
  // Index 9 was never attached, yet its request is still sent. Event 0 is the attach request, so
  // the detach requests are events 1 and 2.
  device.detach_buffer(9);
  const auto ioctls = bench.events().of_kind(EventKind::Ioctl);
  ASSERT_EQ(ioctls.size(), 3u);
  EXPECT_EQ(ioctls[1].code, contract::request::kDetachBuffer);
  EXPECT_EQ(ioctls[1].value, 7u);
  EXPECT_EQ(ioctls[1].result, -1);
  EXPECT_EQ(ioctls[2].value, 9u);
}

TEST(DeviceBuffers, DetachAllDropsEveryRegistration) {
  SimBench bench;
  Device& device = bench.opened();
  std::array<std::byte, 8> a{}, b{};
  ASSERT_TRUE(device.attach_buffer(0, a.data(), a.size()));
  ASSERT_TRUE(device.attach_buffer(1, b.data(), b.size()));
  // Both registrations go with one request, which is the last request sent.
  ASSERT_TRUE(device.detach_all_buffers());
  EXPECT_TRUE(bench.model().driver().slots().empty());
  EXPECT_EQ(bench.events().of_kind(EventKind::Ioctl).back().code, contract::request::kDetachAllBuffers);

  SimBench failing("sim:fail=detach-all:EPERM");
  EXPECT_EQ(outcome(failing.opened().detach_all_buffers()),
            "detach all host buffers: Operation not permitted (os error 1)");
}

// Closing the node, not an explicit detach, is what empties the simulated driver's slot table.
TEST(DeviceBuffers, ClosingTheNodeDropsRegistrations) {
  SimBench bench;
  std::array<std::byte, 8> buffer{};
  ASSERT_TRUE(bench.opened().attach_buffer(2, buffer.data(), buffer.size()));
  bench.device.reset();
  EXPECT_TRUE(bench.model().driver().slots().empty());
}

// The simulated device is set to answer with 0x12345678 in word 0 and zeros elsewhere. The control
// unit keeps the request exactly as sent.
TEST(DeviceMailbox, ReturnsTheResponseTheDriverWrote) {
  SimBench bench("sim:mailbox-word0=0x12345678");
  Device& device = bench.opened();
  contract::MailboxMessage request;
  request.words = {0x4078020E, 1, 2, 3, 4};
  auto response = device.mailbox(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->words, (std::array<std::uint32_t, 5>{0x12345678, 0, 0, 0, 0}));
  ASSERT_EQ(bench.model().control_unit().requests().size(), 1u);
  EXPECT_EQ(bench.model().control_unit().requests()[0], request);
}

// A positive return, even INT_MAX, is a failure like -1. errno is cleared first, so those cases
// render "Success (os error 0)". Every failure has kind Io.
TEST(DeviceIoctl, OnlyZeroIsSuccess) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"sim", "ok"},
      {"sim:fail=stop-monitoring:+1", "stop monitoring: Success (os error 0)"},
      {"sim:fail=stop-monitoring:+2147483647", "stop monitoring: Success (os error 0)"},
      {"sim:fail=stop-monitoring:EIO", "stop monitoring: Input/output error (os error 5)"},
      {"sim:fail=stop-monitoring:95", "stop monitoring: Operation not supported (os error 95)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimBench bench(c.text);
    Device& device = bench.opened();
    errno = 0;
    const auto r = device.ioctl_value(contract::request::kStopMonitoring, 0, "stop monitoring");
    EXPECT_EQ(outcome(r), c.message);
    if (!r) {
      EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Io);
    }
  }
}

// The request's argument is the address of id itself, and the simulated driver reads 0x2A through
// it.
TEST(DeviceIoctl, PointerRequestPassesTheAddress) {
  SimBench bench;
  Device& device = bench.opened();
  std::uint32_t id = 0x2A;
  ASSERT_TRUE(device.ioctl_pointer(contract::request::kSetSecondaryId, &id, "set secondary ZYR ID"));
  EXPECT_EQ(bench.events().all().back().value, reinterpret_cast<std::uintptr_t>(&id));
  EXPECT_EQ(bench.model().driver().secondary_id(), 0x2Au);
}

// io_error takes errno when it is built, so errno must be set just before the call. The rendered
// error repeats the OS text in its "Caused by" chain.
TEST(DeviceError, IoCarriesTheOsErrorAsItsCause) {
  errno = ENOENT;
  const auto error = driver::io_error("open ZYR device");
  EXPECT_EQ(error.kind(), driver::DriverError::Kind::Io);
  EXPECT_EQ(error.detail(), "open ZYR device");
  EXPECT_EQ(render_error(error.to_error()),
            "Error: open ZYR device: No such file or directory (os error 2)\n\nCaused by:\n"
            "    No such file or directory (os error 2)");
  // Other kinds only prefix their detail: "device timeout: " and "ELF error: ".
  EXPECT_EQ(driver::DriverError::timeout("x").message(), "device timeout: x");
  EXPECT_EQ(driver::DriverError::elf("bad").message(), "ELF error: bad");
}

}  // namespace
}  // namespace zyr::test
