// The simulated device's text: which texts select it, the options it
// accepts, and clear refusals of everything else. Plus the behaviours the
// options switch on that the device tests do not already show.
#include <gtest/gtest.h>

#include <cerrno>

#include <fmt/format.h>

#include "contract/requests.hpp"
#include "sim/operations.hpp"
#include "sim/sim_options.hpp"
#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

using namespace std::chrono_literals;
using sim::parse_sim_options;

// Selection is case-sensitive and needs the text to be exactly "sim" or to start with "sim:"; a
// path ending in sim or a longer word beginning with it does not select the simulator.
TEST(SimText, SelectsTheSimulatedDeviceOnlyForSimAndSimColon) {
  EXPECT_TRUE(sim::is_sim_device_text("sim"));
  EXPECT_TRUE(sim::is_sim_device_text("sim:"));
  EXPECT_TRUE(sim::is_sim_device_text("sim:tiles=64"));
  EXPECT_FALSE(sim::is_sim_device_text("/dev/zyr0"));
  EXPECT_FALSE(sim::is_sim_device_text("./sim"));
  EXPECT_FALSE(sim::is_sim_device_text("simulator"));
  EXPECT_FALSE(sim::is_sim_device_text("SIM"));
  EXPECT_FALSE(sim::is_sim_device_text(""));
}

TEST(SimText, AcceptedOptions) {
  // One text that uses every option form: a 0x prefix for numbers, "#N" for an occurrence, ":"
  // before an errno name, a raw errno number or a "+N" return value, and repeated keys for the
  // list options.
  auto o = parse_sim_options(
      "sim:tiles=0x80,ack-latency-us=7,autoloader-busy-us=forever,mailbox-word0=0x4079020E,"
      "fail=mailbox,fail=attach-buffer#2:ENOMEM,fail=notify-reset:+3,fail=open:13,"
      "no-ack=0x302c,no-ack=0x3030#4,hsp-stuck=0x3030,hsp-stuck=0x302c:0x10005");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->tiles, 128u);
  EXPECT_EQ(o->ack_latency, 7us);
  // "forever" parses to an autoloader_busy that tests false.
  EXPECT_FALSE(o->autoloader_busy);
  EXPECT_EQ(o->mailbox_word0, 0x4079020Eu);
  ASSERT_EQ(o->failures.size(), 4u);
  EXPECT_EQ(o->failures[0].operation, "mailbox");
  // A bare fail=mailbox gets occurrence 0, a -1 return and EIO.
  EXPECT_EQ(o->failures[0].occurrence, 0u);
  EXPECT_EQ(o->failures[0].result, -1);
  EXPECT_EQ(o->failures[0].error, EIO);
  EXPECT_EQ(o->failures[1].operation, "attach-buffer");
  EXPECT_EQ(o->failures[1].occurrence, 2u);
  EXPECT_EQ(o->failures[1].error, ENOMEM);
  // "+3" sets a positive return value with errno 0, while ":13" in the fourth failure is taken as
  // a raw errno number.
  EXPECT_EQ(o->failures[2].result, 3);
  EXPECT_EQ(o->failures[2].error, 0);
  EXPECT_EQ(o->failures[3].error, 13);
  ASSERT_EQ(o->unacknowledged.size(), 2u);
  EXPECT_EQ(o->unacknowledged[1].register_offset, 0x3030u);
  EXPECT_EQ(o->unacknowledged[1].occurrence, 4u);
  ASSERT_EQ(o->stuck.size(), 2u);
  // hsp-stuck without ":value" defaults the stuck value to 1, while an explicit value such as
  // 0x10005 is kept whole.
  EXPECT_EQ(o->stuck[0].value, 1u);
  EXPECT_EQ(o->stuck[1].value, 0x10005u);

  auto defaults = parse_sim_options("sim");
  ASSERT_TRUE(defaults);
  // The default tile count is 2048, the largest that the parser accepts.
  EXPECT_EQ(defaults->tiles, 2048u);
  EXPECT_TRUE(defaults->failures.empty());
  // "sim:" with an empty option list is accepted, unlike a leading or trailing comma.
  EXPECT_TRUE(parse_sim_options("sim:"));
  // The timed application and a bring-up that is not checked are the defaults.
  EXPECT_EQ(defaults->timing, sim::ApplicationTiming::Timed);
  EXPECT_FALSE(defaults->checked_bring_up);
  EXPECT_EQ(defaults->autoloader_hang, 0u);
  EXPECT_FALSE(defaults->initial_mark);
  EXPECT_FALSE(defaults->announce_busy);
}

TEST(SimText, AcceptedStrictnessOptions) {
  auto o = parse_sim_options(
      "sim:autoloader-hang=2,initial-mark=0x2a,raise-mark=0x302c,raise-mark=0x3030#3:9,timing=instant,"
      "bring-up=checked,announce-busy=7");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->autoloader_hang, 2u);
  // initial-mark is read as hex as well: 0x2a is 42.
  EXPECT_EQ(o->initial_mark, 42u);
  ASSERT_EQ(o->raised.size(), 2u);
  EXPECT_EQ(o->raised[0].register_offset, 0x302Cu);
  // raise-mark has its own defaults: with no "#N" the occurrence is 1, not 0 as for fail, and with
  // no ":value" the raised value is 5.
  EXPECT_EQ(o->raised[0].occurrence, 1u);
  EXPECT_EQ(o->raised[0].value, 5u);
  EXPECT_EQ(o->raised[1].register_offset, 0x3030u);
  EXPECT_EQ(o->raised[1].occurrence, 3u);
  EXPECT_EQ(o->raised[1].value, 9u);
  EXPECT_EQ(o->timing, sim::ApplicationTiming::Instant);
  EXPECT_TRUE(o->checked_bring_up);
  EXPECT_EQ(o->announce_busy, 7u);
}

TEST(SimText, RefusalsNameTheOffendingItem) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  // Each case only has to contain its fragment. no-ack=302c is refused because register offsets
  // need the 0x prefix. Occurrences after "#" start at 1, a plain errno number of 0 is refused,
  // and "+N" must be at least 1.
  const Case cases[] = {
      {"sim:colour=red", "unknown option \"colour\""},
      {"sim:tiles", "\"tiles\": expected key=value"},
      {"sim:=3", "\"=3\": expected key=value"},
      {"sim:tiles=64,", "empty option"},
      {"sim:,tiles=64", "empty option"},
      {"sim:tiles=0", "tiles must be a number from 1 to 2048"},
      {"sim:tiles=2049", "tiles must be a number from 1 to 2048"},
      {"sim:tiles=64,tiles=128", "option \"tiles\" given twice"},
      {"sim:ack-latency-us=-1", "expected a number of microseconds"},
      {"sim:ack-latency-us=1ms", "expected a number of microseconds"},
      {"sim:autoloader-busy-us=never", "or \"forever\""},
      {"sim:mailbox-word0=0x100000000", "expected a 32-bit number"},
      {"sim:mailbox-word0=0x", "expected a 32-bit number"},
      {"sim:fail=launch", "unknown operation \"launch\" (known: open, map, attach, set-id,"},
      {"sim:fail=mailbox:EWHAT", "\"EWHAT\" is neither an errno name"},
      {"sim:fail=mailbox:0", "is neither an errno name"},
      {"sim:fail=mailbox:+0", "\"+N\" needs a positive return value"},
      {"sim:fail=open:+1", "open cannot return a positive value"},
      {"sim:fail=mailbox#0", "the occurrence after \"#\" must be a number from 1"},
      {"sim:fail=mailbox#x", "the occurrence after \"#\" must be a number from 1"},
      {"sim:no-ack=0x3034", "the register must be 0x302c or 0x3030"},
      {"sim:no-ack=302c", "the register must be 0x302c or 0x3030"},
      {"sim:hsp-stuck=0x3030:0", "the stuck value must be a non-zero number"},
      {"sim:autoloader-hang=0", "expected the number of an autoloader command, from 1"},
      {"sim:initial-mark=0x10000", "expected a mark from 1 to 65535"},
      {"sim:initial-mark=0", "expected a mark from 1 to 65535"},
      {"sim:announce-busy=0", "expected a non-zero device mark value"},
      {"sim:raise-mark=0x3034", "the register must be 0x302c or 0x3030"},
      {"sim:raise-mark=0x302c:0", "the raised value must be a non-zero number"},
      {"sim:timing=slow", "expected \"timed\" or \"instant\""},
      {"sim:bring-up=yes", "expected \"checked\" or \"free\""},
      {"/dev/zyr0", "does not select the simulated device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto o = parse_sim_options(c.text);
    ASSERT_FALSE(o);
    EXPECT_NE(o.error().find(c.fragment), std::string::npos) << o.error();
  }
}

TEST(SimText, EveryOperationNameCanFail) {
  for (const auto name : sim::sim_operation_names()) {
    SCOPED_TRACE(name);
    // Every name the simulator lists must also be accepted by the parser with an errno, so the two
    // lists are checked against each other.
    EXPECT_TRUE(parse_sim_options(fmt::format("sim:fail={}:EIO", name)));
  }
  EXPECT_EQ(sim::sim_operation_names().size(), 13u);  // open, map and the eleven requests
}

TEST(SimFaults, OccurrenceFailsOnlyThatRequest) {
  // "#2" fails only the second attach-buffer call; the first and third calls go through.
  SimBench bench("sim:fail=attach-buffer#2:ENOSPC");
  driver::Device& device = bench.opened();
  std::array<std::byte, 8> a{}, b{}, c{};
  EXPECT_TRUE(device.attach_buffer(0, a.data(), a.size()));
  EXPECT_EQ(outcome(device.attach_buffer(1, b.data(), b.size())),
            "attach host buffer: No space left on device (os error 28)");
  EXPECT_TRUE(device.attach_buffer(1, c.data(), c.size()));
  // Two slots after three calls: the failed attach left no slot in the model.
  EXPECT_EQ(bench.model().driver().slots().size(), 2u);
}

TEST(SimDriver, RequestsBeforeAttachAreRefused) {
  sim::SimDevice sim;
  // Drives SimDevice as a bare backend, with no Device in between, so that the errno of each
  // refusal can be seen.
  const int fd = sim.open_node("sim", 0);
  ASSERT_EQ(fd, sim::SimDevice::kFd);
  errno = 0;
  // Before attach, a request on the right descriptor is refused with ENODEV.
  EXPECT_EQ(sim.ioctl(fd, contract::request::kStopMonitoring, 0), -1);
  EXPECT_EQ(errno, ENODEV);
  // A wrong descriptor is refused with EBADF, even for attach itself.
  EXPECT_EQ(sim.ioctl(fd + 1, contract::request::kAttach, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sim.ioctl(fd, contract::request::kAttach, 0), 0);
  // Once attached, a request number that the simulator does not know gives ENOTTY.
  EXPECT_EQ(sim.ioctl(fd, 0xC008ED99, 0), -1);
  EXPECT_EQ(errno, ENOTTY);
  sim.close_node(fd);
}

TEST(SimDevice, RecordsMisuseAsViolations) {
  sim::SimDevice sim;
  int word = 0;
  // Misuse is logged as a Violation event, not as a Read. A load from a window that was never
  // mapped, closing an unknown descriptor and unmapping a window that was never mapped give three
  // in all.
  EXPECT_EQ(sim.load32(&word, 0), 0xFFFFFFFFu);  // no mapping
  sim.close_node(5);
  sim.unmap_window(&word, 4);
  EXPECT_EQ(sim.events().count(sim::EventKind::Violation), 3u);
  EXPECT_EQ(sim.events().count(sim::EventKind::Read), 0u);
}

TEST(SimDevice, AcknowledgementsFollowTheVirtualClock) {
  SimBench bench("sim:ack-latency-us=1000");
  driver::Device& device = bench.opened();
  ASSERT_TRUE(device.set_mark(3));
  // With a latency of 1000 µs the mark is still held after 999 µs of virtual time and is cleared
  // exactly at 1000 µs.
  bench.sim->poll_sleep(999us);
  EXPECT_EQ(bench.model().registers().peek(0x302C), 3u);
  bench.sim->poll_sleep(1us);
  EXPECT_EQ(bench.model().registers().peek(0x302C), 0u);
  // A newer mark is not cleared by the acknowledgement of an older one.
  ASSERT_TRUE(device.set_mark(4));
  bench.sim->poll_sleep(500us);
  // Mark 5 is written 500 µs after mark 4. When mark 4's acknowledgement falls due 500 µs later,
  // the register holds 5 and is left alone; 5 clears at 1500 µs.
  ASSERT_TRUE(device.set_mark(5));
  bench.sim->poll_sleep(500us);
  EXPECT_EQ(bench.model().registers().peek(0x302C), 5u);
  bench.sim->poll_sleep(500us);
  EXPECT_EQ(bench.model().registers().peek(0x302C), 0u);
  // Three marks were written to 0x302C in all: 3, 4 and 5.
  EXPECT_EQ(bench.model().hsp().marks_written(0x302C), 3u);
}

}  // namespace
}  // namespace zyr::test
