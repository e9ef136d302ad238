// Synchronisation marks and the autoloader poll on the simulated device:
// the order of the mark checks, the polling rules (deadline taken once,
// read before the deadline test, 100 µs sleeps on the virtual clock), the
// time-out messages with the last observed value, and clearing failures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

using namespace std::chrono_literals;
using sim::EventKind;

TEST(WriteSyncMark, ChecksTheMarkBeforeTheRegisterAndWritesThenReadsBack) {
  struct Case {
    std::uint32_t reg, mark;
    const char* message;
  };
  // The mark range is checked before the register: with 0x3034 and 0x10000 both are wrong, and the
  // mark error is the one reported. 0x302C and 0x3030 are accepted, while 0x3034 and 0x0 are
  // refused.
  const Case cases[] = {
      {0x3030, 0x10000, "invalid device data: HSP mark out of range"},
      {0x3034, 0x10000, "invalid device data: HSP mark out of range"},
      {0x3034, 1, "invalid device data: 0x3034 is not an HSP synchronization control register"},
      {0x0, 0, "invalid device data: 0x0 is not an HSP synchronization control register"},
      {0x302C, 0xFFFF, "ok"},
      {0x3030, 0, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SimBench bench;
    const auto r = bench.opened().write_sync_mark(c.reg, c.mark);
    EXPECT_EQ(outcome(r), c.message);
    if (r) {
      // A successful call is one write followed by one read-back of the same register, which
      // returns the mark just written.
      EXPECT_EQ(bench.events().register_accesses(),
                (std::vector<std::string>{fmt::format("write 0x{:x} 0x{:x}", c.reg, c.mark),
                                          fmt::format("read 0x{:x} 0x{:x}", c.reg, c.mark)}));
    } else {
      // A refused call leaves no trace at all: no register access, clock reading or sleep is
      // logged.
      EXPECT_TRUE(bench.events().all().empty());
    }
  }
}

TEST(WriteSyncMark, SetMarkUsesTheHostMarkRegister) {
  SimBench bench;
  ASSERT_TRUE(bench.opened().set_mark(5));
  // set_mark writes to the host mark register 0x302C.
  EXPECT_EQ(bench.events().register_accesses(), (std::vector<std::string>{"write 0x302c 0x5", "read 0x302c 0x5"}));
}

TEST(WaitMark, CountsOnlyTheLowHalfOfTheRegister) {
  SimBench bench;
  driver::Device& device = bench.opened();
  // 0x50007 has 7 in its low half, so a wait for 7 succeeds on its first read.
  bench.model().registers().poke(0x3030, 0x50007);
  EXPECT_TRUE(device.wait_mark(0x3030, 7, 10s));
  EXPECT_EQ(bench.events().count(EventKind::Read), 1u);

  // `expected` is compared unmasked: a value above 0xFFFF is never observed.
  bench.model().registers().poke(0x3030, 0x10007);
  // 0x10007 is 65543, and the masked register reads 7, which can never equal it, so the wait runs
  // for the full 1 ms.
  EXPECT_EQ(outcome(device.wait_mark(0x3030, 0x10007, 1ms)),
            "device timeout: HSP register 0x3030: expected 65543, observed 7");
}

TEST(WaitMark, ZeroTimeOutReadsExactlyOnce) {
  for (const std::uint32_t held : {0u, 3u}) {
    SCOPED_TRACE(held);
    SimBench bench;
    driver::Device& device = bench.opened();
    bench.model().registers().poke(0x302C, held);
    // With a zero time-out the deadline has already passed, yet the register is read once before
    // that test, so a held 0 still succeeds.
    const auto r = device.wait_mark(0x302C, 0, 0s);
    EXPECT_EQ(outcome(r), held == 0 ? "ok" : "device timeout: HSP register 0x302c: expected 0, observed 3");
    EXPECT_EQ(bench.events().count(EventKind::Read), 1u);
    EXPECT_EQ(bench.events().count(EventKind::Sleep), 0u);
  }
}

TEST(WaitMark, TakesTheDeadlineOnceReadsBeforeTestingItAndSleeps100Microseconds) {
  // The device acknowledges 250 µs after the write, so the reads at 0, 100 and 200 µs still see 1.
  SimBench bench("sim:ack-latency-us=250");
  driver::Device& device = bench.opened();
  ASSERT_TRUE(device.set_mark(1));
  bench.events().clear();
  ASSERT_TRUE(device.wait_mark(0x302C, 0, 10s));

  std::vector<std::string> kinds;
  // An event's kind is the first word of its description.
  for (const auto& e : bench.events().all()) kinds.push_back(describe(e).substr(0, describe(e).find(' ')));
  // Clock once for the deadline; then read, clock, sleep until the device
  // has acknowledged (at 250 µs, seen by the read at 300 µs).
  EXPECT_EQ(kinds, (std::vector<std::string>{"clock", "read", "clock", "sleep", "read", "clock", "sleep", "read",
                                             "clock", "sleep", "read"}));
  // A 100 µs sleep is recorded as 100,000, in nanoseconds.
  for (const auto& e : bench.events().of_kind(EventKind::Sleep)) EXPECT_EQ(e.value, 100'000u);
  // The final read is the one that saw the acknowledgement.
  EXPECT_EQ(bench.events().of_kind(EventKind::Read).back().value, 0u);
}

TEST(WaitMark, UnacknowledgedMarkTimesOutWithTheLastObservedValue) {
  SimBench bench("sim:no-ack=0x302c");
  driver::Device& device = bench.opened();
  ASSERT_TRUE(device.set_mark(9));
  bench.events().clear();
  const auto start = bench.model().clock().now();
  const auto r = device.wait_mark(0x302C, 0, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x302c: expected 0, observed 9");
  // 10 s of 100 µs sleeps, with a read after each and one before the first.
  EXPECT_EQ(bench.events().count(EventKind::Sleep), 100'000u);
  EXPECT_EQ(bench.events().count(EventKind::Read), 100'001u);
  // No sleep overshoots the deadline: the virtual clock ends exactly 10 s after the start.
  EXPECT_EQ(bench.model().clock().now() - start, 10s);
}

TEST(WaitMark, OnlyTheChosenMarkGoesUnacknowledged) {
  // "#2" withholds only the acknowledgement of the second mark written to 0x3030; with zero
  // latency the other marks clear before the first poll reads them.
  SimBench bench("sim:no-ack=0x3030#2,ack-latency-us=0");
  driver::Device& device = bench.opened();
  ASSERT_TRUE(device.write_sync_mark(0x3030, 1));
  EXPECT_TRUE(device.wait_mark(0x3030, 0, 1s));
  ASSERT_TRUE(device.write_sync_mark(0x3030, 1));
  // The second mark stays at 1, so this wait times out after 1 s of virtual time.
  EXPECT_EQ(outcome(device.wait_mark(0x3030, 0, 1s)), "device timeout: HSP register 0x3030: expected 0, observed 1");
  ASSERT_TRUE(device.write_sync_mark(0x3030, 1));
  EXPECT_TRUE(device.wait_mark(0x3030, 0, 1s));
}

TEST(WaitMark, ReadErrorEndsTheWait) {
  SimBench bench;
  // The load of offset 0x80000 is refused, and the wait returns that error at once instead of
  // polling.
  EXPECT_EQ(outcome(bench.opened().wait_mark(0x80000, 0, 1s)), "invalid device data: configuration offset 0x80000");
  EXPECT_EQ(bench.events().count(EventKind::Sleep), 0u);
}

TEST(WaitMark, LogsTheWaitAndTheObservationAtTraceLevel) {
  SimBench bench("sim:ack-latency-us=0");
  driver::Device& device = bench.opened();
  // No mark was set, so the register already holds 0 and a single observation ends the wait.
  std::vector<nlohmann::json> records = log_records([&] { ASSERT_TRUE(device.wait_mark(0x3030, 0, 1500us)); });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["message"], "waiting for HSP mark");
  EXPECT_EQ(records[0]["level"], "TRACE");
  // Register offsets are logged as hex strings, while expected and observed values are logged as
  // numbers.
  EXPECT_EQ(records[0]["register"], "0x3030");
  EXPECT_EQ(records[0]["expected"], 0);
  // 1500 µs is logged in whole milliseconds, as 1.
  EXPECT_EQ(records[0]["timeout_ms"], 1);
  EXPECT_EQ(records[1]["message"], "observed HSP mark");
  EXPECT_EQ(records[1]["register"], "0x3030");
  EXPECT_EQ(records[1]["observed"], 0);
}

TEST(ClearHostSyncMarks, ClearsTheHostMarkThenTheDeviceMark) {
  SimBench bench;
  driver::Device& device = bench.opened();
  bench.model().registers().poke(0x302C, 4);
  bench.model().registers().poke(0x3030, 5);
  // 0x302C is cleared first and 0x3030 second, each by a write of 0 followed by a read-back.
  ASSERT_TRUE(device.clear_host_sync_marks());
  EXPECT_EQ(bench.events().register_accesses(),
            (std::vector<std::string>{"write 0x302c 0x0", "read 0x302c 0x0", "write 0x3030 0x0", "read 0x3030 0x0"}));
}

TEST(ClearHostSyncMarks, RegisterThatDoesNotClearFailsAtOnce) {
  struct Case {
    const char* text;
    const char* message;
    std::size_t accesses;
  };
  // A stuck 0x302C ends the call after its own write and read, 2 accesses, before 0x3030 is
  // touched, and 0x50003 is reported by its low half, 3. A stuck 0x3030 fails only after all 4
  // accesses.
  const Case cases[] = {
      {"sim:hsp-stuck=0x302c:0x50003", "invalid device data: HSP register 0x302c did not clear: observed 3", 2},
      {"sim:hsp-stuck=0x3030:9", "invalid device data: HSP register 0x3030 did not clear: observed 9", 4},
      // Only the low 16 bits count.
      {"sim:hsp-stuck=0x3030:0x10000", "ok", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimBench bench(c.text);
    EXPECT_EQ(outcome(bench.opened().clear_host_sync_marks()), c.message);
    EXPECT_EQ(bench.events().register_accesses().size(), c.accesses);
    EXPECT_EQ(bench.events().count(EventKind::Sleep), 0u) << "no waiting, no retry";
  }
}

TEST(WaitAutoloader, PollsBitEightUntilItClears) {
  SimBench bench("sim:autoloader-busy-us=350");
  driver::Device& device = bench.opened();
  // Right after opening, the autoloader is idle, so a single read of bit 8 is enough.
  EXPECT_TRUE(device.wait_autoloader(2s));
  EXPECT_EQ(bench.events().count(EventKind::Read), 1u);

  // Writing bit 8 of 0x2068 makes the autoloader busy for 350 µs of virtual time.
  ASSERT_TRUE(device.write_config(0x2068, 0x100));
  bench.events().clear();
  EXPECT_TRUE(device.wait_autoloader(2s));
  const auto reads = bench.events().of_kind(EventKind::Read);
  // The reads at 0, 100, 200 and 300 µs see bit 8 set, and the one at 400 µs sees it clear: 5
  // reads.
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads.front().code, 0x2068u);
  EXPECT_EQ(reads.front().value & 0x100, 0x100u);
  EXPECT_EQ(reads.back().value & 0x100, 0u);
}

TEST(WaitAutoloader, BusyAutoloaderTimesOut) {
  SimBench bench("sim:autoloader-busy-us=forever");
  driver::Device& device = bench.opened();
  const auto r = device.wait_autoloader(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(r.error().message(), "device timeout: hardware autoloader");
  // 2 s divided into sleeps of 100 µs gives 20,000.
  EXPECT_EQ(bench.events().count(EventKind::Sleep), 20'000u);
  EXPECT_EQ(bench.events().last_wait(), 2s);

  bench.events().clear();
  // A zero time-out still reads the register once before failing.
  EXPECT_FALSE(device.wait_autoloader(0s));
  EXPECT_EQ(bench.events().count(EventKind::Read), 1u);
}

}  // namespace
}  // namespace zyr::test
