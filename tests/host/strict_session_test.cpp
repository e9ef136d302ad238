// Host-side faults in the host exchange that the simulated application
// notices by itself: a session started on a device the load did not leave
// as it should, a mark written before the application cleared the last one,
// page bytes changed while it works, and an output read before it is
// written. The timed application (the default) works over virtual time
// after each mark; these tests drive the host by hand where the driver
// would never go wrong.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/registers.hpp"
#include "contract/timeouts.hpp"
#include "driver/fence_dropping_backend.hpp"
#include "host_fixture.hpp"

namespace zyr::test {
namespace {

using namespace std::chrono_literals;

// Page 1: the command word at 0 and the input at 64; page 2: the output.
HostExchange copy_exchange() {
  return HostExchange{
      .startup_mark = 1,
      .command_page = 1,
      .command_offset = 0,
      .pages = {{1, 4096}, {2, 4096}},
      .attach_order = {1, 2},
      .calls = {HostCall{
          .name = "copy", .command = 0x44, .phases = 2, .inputs = {{1, 64, 0, 16}}, .outputs = {{2, 0, 0, 16}}}}};
}

const CallOperation kCopy[] = {{"copy", HostOperation::Copy}};

TEST(StrictSession, StartIsRecordedUnlessTheLoadLeftTheDeviceAsItShould) {
  struct Case {
    const char* name;
    std::function<void(const driver::Device&)> leave;
    std::string violation;
  };
  std::array<std::byte, 64> stray{};
  const Case cases[] = {
      {"an_exchange_buffer_still_held",
       [](const driver::Device& d) { ASSERT_TRUE(d.write_config(contract::xb::address(9), contract::xb::kHoldWord)); },
       "application-start: host session announced while the exchange-buffer control registers or the CCSR are not "
       "restored: the load puts them back before the application starts"},
      {"the_ccsr_not_restored",
       [](const driver::Device& d) {
         ASSERT_TRUE(d.write_config(contract::xb::address(0), contract::xb::kHoldWord));
         ASSERT_TRUE(d.write_config(contract::xb::kCcsr, 0x805));
         ASSERT_TRUE(d.write_config(contract::xb::address(0), contract::xb::operational(0)));
       },
       "application-start: host session announced while the exchange-buffer control registers or the CCSR are not "
       "restored: the load puts them back before the application starts"},
      {"the_transport_still_registered",
       [&stray](const driver::Device& d) { ASSERT_TRUE(d.attach_buffer(0, stray.data(), stray.size())); },
       "application-start: host session announced with host memory still registered in slot 0: the load detaches "
       "its transport, and a session registers its pages only after announcing itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostBench bench("sim:ack-latency-us=0");
    bench.install(copy_exchange(), kCopy);
    c.leave(*bench.device);
    auto session = bench.session(copy_exchange());
    EXPECT_FALSE(session.start());
    EXPECT_EQ(bench.violations(), std::vector<std::string>{c.violation});
  }
}

TEST(StrictSession, AnAcknowledgementBeforeTheApplicationClearedTheLastMarkIsRecorded) {
  HostBench bench;
  bench.install(copy_exchange(), kCopy);
  auto session = bench.started(copy_exchange());
  ASSERT_TRUE(session.prepare("copy", pattern(16)));
  ASSERT_TRUE(session.acknowledge_device());
  ASSERT_TRUE(session.acknowledge_device());  // no wait in between
  EXPECT_EQ(bench.violations(), std::vector<std::string>{
                                    "early-mark: mark 1 written to 0x3030 before the application cleared the previous "
                                    "one: the host must wait for the register to read 0 before it acknowledges again"});
}

TEST(StrictSession, PageBytesChangedWhileTheApplicationWorksAreRecorded) {
  for (const bool change_command : {false, true}) {
    SCOPED_TRACE(change_command);
    HostBench bench;
    bench.install(copy_exchange(), kCopy);
    auto session = bench.started(copy_exchange());
    ASSERT_TRUE(session.prepare("copy", pattern(16)));
    ASSERT_TRUE(session.acknowledge_device());
    // The host writes into the page before the mark reads 0 again.
    session.storage_mut()[session.pages().at(1).offset + (change_command ? 0 : 70)] ^= 0xFF;
    EXPECT_FALSE(bench.device->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout));
    ASSERT_EQ(bench.violations().size(), 1u);
    EXPECT_EQ(bench.violations()[0],
              fmt::format("host-change: host page 1 bytes {} changed while the application was working on them: the "
                          "host must leave the pages alone until the device mark reads 0",
                          change_command ? "0x0..0x4" : "0x40..0x50"));
  }
}

TEST(StrictSession, AHostThatReadsBeforeTheLastPhaseEndedSeesThePoison) {
  HostBench bench;
  bench.install(copy_exchange(), kCopy);
  auto session = bench.started(copy_exchange());
  const auto input = pattern(16);
  auto call = session.prepare("copy", input);
  ASSERT_TRUE(call);
  for (std::uint32_t phase = 0; phase < 2; ++phase) {
    ASSERT_TRUE(bench.device->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout));
    ASSERT_TRUE(session.acknowledge_device());
  }
  // No wait after the last acknowledgement: the output is not there yet.
  auto early = session.collect(*call);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, std::vector<std::uint8_t>(16, 0xA5));
  ASSERT_TRUE(bench.device->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout));
  EXPECT_EQ(*session.collect(*call), input);
  EXPECT_EQ(bench.violations(), std::vector<std::string>{});
}

// Page 1: the command word; page 2: two 8-byte input batches and the 16-byte
// output over the same bytes, so the call runs the streaming way (the
// application reverses the input, so stale page bytes are not the answer).
HostExchange mirror_exchange() {
  return HostExchange{.startup_mark = 1,
                      .command_page = 1,
                      .command_offset = 0,
                      .pages = {{1, 4096}, {2, 4096}},
                      .attach_order = {1, 2},
                      .calls = {HostCall{.name = "mirror",
                                         .command = 0x55,
                                         .phases = 7,
                                         .inputs = {{2, 0, 0, 8}, {2, 8, 8, 8}},
                                         .outputs = {{2, 0, 0, 16}}}}};
}

// The host fences after writing the pages and before the mark that sends
// them, and after seeing a call complete and before it uses or overwrites
// what the device wrote (which reaches the host's view only at that fence:
// an output read without it is stale). Plain calls fence after the command word (1, 3) and
// before reading the output (2, 4); a streaming call after the command word
// (1), after each even phase (2, 3, 4, 6) and before each capture (5).
TEST(StrictSession, TheHostsFencesOrderItsPagesAroundEachExchange) {
  const std::string before_mark =
      "fence-before-mark: mark 1 written to 0x3030 while host memory registered in slot {} holds bytes written after "
      "the host's last fence: the host must fence between writing what the device reads and the mark that tells it to";
  struct Case {
    const char* name;
    bool streaming;
    unsigned dropped;  // the fence swallowed, from 1; 0 none
    std::vector<std::string> violations;
    bool answered;  // every call returned its answer
  };
  const Case cases[] = {
      {"plain_every_fence", false, 0, {}, true},
      {"plain_no_fence_after_the_command", false, 1, {fmt::format(fmt::runtime(before_mark), 1)}, false},
      {"plain_output_read_without_a_fence",
       false,
       2,
       {"fence-after-completion: the host wrote over bytes 0x0..0x4 of host page 1 that the device wrote when it "
        "finished, before any fence: after it sees the device mark read 0 the host must fence before it uses or "
        "reuses what the device wrote"},
       false},
      {"plain_second_call_without_a_fence_after_the_command",
       false,
       3,
       {fmt::format(fmt::runtime(before_mark), 1)},
       false},
      {"streaming_every_fence", true, 0, {}, true},
      // The first phase's fence orders the command word as well.
      {"streaming_command_ordered_by_the_first_phase", true, 1, {}, true},
      {"streaming_first_input_batch_unordered", true, 2, {fmt::format(fmt::runtime(before_mark), 2)}, false},
      {"streaming_second_input_batch_unordered", true, 3, {fmt::format(fmt::runtime(before_mark), 2)}, false},
      // Nothing the device can name, but the capture reads what the page held
      // before the device's output reached the host's view.
      {"streaming_capture_without_a_fence", true, 5, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostBench bench;
    HostExchange exchange = c.streaming ? mirror_exchange() : copy_exchange();
    if (!c.streaming) {
      // A second call with its own command word, invoked after the first.
      exchange.calls.push_back(exchange.calls[0]);
      exchange.calls[1].name = "copy2";
      exchange.calls[1].command = 0x46;
    }
    const CallOperation ops[] = {
        {"copy", HostOperation::Copy}, {"copy2", HostOperation::Copy}, {"mirror", HostOperation::ByteReverse}};
    bench.install(exchange, c.streaming ? std::span(ops).subspan(2) : std::span(ops).first(2));
    bench.sim.device.reset();  // the node is opened again through the backend below
    FenceDroppingBackend backend(*bench.sim.sim, c.dropped);
    auto device = driver::Device::open(backend, "sim");
    ASSERT_TRUE(device) << outcome(device);
    auto session = driver::HostSession::create(*device, exchange);
    ASSERT_TRUE(session) << outcome(session);
    ASSERT_TRUE(session->start());
    const auto input = pattern(16);
    const auto expected = c.streaming ? std::vector<std::uint8_t>(input.rbegin(), input.rend()) : input;
    bool all_answered = true;
    for (const auto& call : exchange.calls) {
      const auto output = session->invoke(call.name, input);
      all_answered = all_answered && output && *output == expected;
    }
    EXPECT_EQ(bench.violations(), c.violations);
    EXPECT_EQ(all_answered, c.answered);
    if (c.dropped == 0) {
      EXPECT_EQ(backend.fences(), c.streaming ? 6u : 4u);
    }
  }
}

}  // namespace
}  // namespace zyr::test
