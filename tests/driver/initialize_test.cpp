// Device initialisation on the simulated device: the request sequence, the
// control unit's answer, the stop at the first failing step, and the two
// log records around a successful run only.
#include <gtest/gtest.h>

#include "contract/requests.hpp"
#include "sim_fixture.hpp"

namespace zyr::test {
namespace {

using sim::EventKind;

// The order initialize issues its requests in; the failure cases below expect a prefix of it,
// because a failing request is itself issued and recorded before the sequence stops.
const std::vector<std::string> kFullSequence{"stop-monitoring",   "mailbox",      "start-monitoring",
                                             "accumulate-errors", "notify-reset", "set-secondary-id"};

TEST(Initialize, IssuesTheSixRequestsWithTheirArgumentsAndTouchesNoRegister) {
  SimBench bench;
  // opened() clears the events of the opening, so the event log below holds initialisation alone.
  driver::Device& device = bench.opened();
  std::vector<nlohmann::json> records;
  // log_records switches logging to trace-level JSON for the call and parses the captured standard
  // output, one record per line.
  records = log_records([&] { ASSERT_TRUE(device.initialize()); });

  EXPECT_EQ(bench.events().request_names(), kFullSequence);
  const auto ioctls = bench.events().of_kind(EventKind::Ioctl);
  const std::uint64_t numbers[] = {0x0000ED22, 0xC008ED1F, 0x0000ED23, 0x0000ED24, 0x4004ED2D, 0x4008ED2F};
  for (std::size_t i = 0; i < ioctls.size(); ++i) {
    EXPECT_EQ(ioctls[i].code, numbers[i]);
    // Index 1 is the mailbox request and index 5 set-secondary-id, the two whose argument is not
    // checked here; the other four must carry 0.
    if (i != 1 && i != 5) {
      EXPECT_EQ(ioctls[i].value, 0u) << i;  // plain integer 0
    }
  }
  // Initialisation works through requests only: no register load or store, and no sleep on the
  // virtual clock.
  EXPECT_TRUE(bench.events().register_accesses().empty());
  EXPECT_EQ(bench.events().count(EventKind::Sleep), 0u);

  const auto& cmu = bench.model().control_unit();
  // Exactly one mailbox transaction reaches the control unit, and only its first word is non-zero.
  ASSERT_EQ(cmu.requests().size(), 1u);
  EXPECT_EQ(cmu.requests()[0].words, (std::array<std::uint32_t, 5>{0x4078020E, 0, 0, 0, 0}));
  EXPECT_EQ(cmu.resets(), 1u);
  const auto& drv = bench.model().driver();
  EXPECT_TRUE(drv.monitoring());
  EXPECT_TRUE(drv.accumulating_errors());
  EXPECT_EQ(drv.resets_notified(), 1u);
  EXPECT_EQ(drv.secondary_id(), 0u);

  EXPECT_EQ(messages(records), (std::vector<std::string>{"initializing ZYR device", "ZYR device initialized"}));
  EXPECT_EQ(records[0]["level"], "INFO");
  // log_records copies the level into each record's fields, so a size of 2 means the message plus
  // the level and nothing more.
  EXPECT_EQ(records[0].size(), 2u) << "no fields besides the message";
}

TEST(Initialize, StopsAtTheFirstFailingStep) {
  struct Case {
    const char* text;
    const char* message;
    std::size_t requests_issued;
  };
  // requests_issued counts the failing request too: a mailbox failure leaves stop-monitoring and
  // mailbox, 2. A "+1" failure makes the request return 1 with errno 0, which initialize still
  // treats as a failed step, hence "Success (os error 0)".
  const Case cases[] = {
      {"sim:fail=stop-monitoring:EIO", "stop monitoring: Input/output error (os error 5)", 1},
      {"sim:fail=mailbox:ETIMEDOUT", "CMU mailbox transaction: Connection timed out (os error 110)", 2},
      {"sim:fail=start-monitoring:+1", "start monitoring: Success (os error 0)", 3},
      {"sim:fail=accumulate-errors:EBUSY", "accumulate errors: Device or resource busy (os error 16)", 4},
      {"sim:fail=notify-reset:EINVAL", "notify reset: Invalid argument (os error 22)", 5},
      {"sim:fail=set-secondary-id:EPERM", "set secondary ZYR ID: Operation not permitted (os error 1)", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimBench bench(c.text);
    driver::Device& device = bench.opened();
    std::vector<nlohmann::json> records;
    records = log_records([&] {
      const auto r = device.initialize();
      EXPECT_EQ(outcome(r), c.message);
      // Reaching error() only when the result failed means an unexpected success shows up only
      // through the outcome check above.
      if (!r) {
        EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Io);
      }
    });
    const std::vector<std::string> expected(kFullSequence.begin(), kFullSequence.begin() + c.requests_issued);
    EXPECT_EQ(bench.events().request_names(), expected);
    // The closing "ZYR device initialized" record is absent on every failure; only the opening one
    // is logged.
    EXPECT_EQ(messages(records), std::vector<std::string>{"initializing ZYR device"});
  }
}

TEST(Initialize, AcceptsAResetAnswerByTheUpperHalfOfWordZeroOnly) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // In these cases acceptance turns on word 0's upper 16 bits being 0x4078, whatever the lower
  // half holds, from 0x0000 to 0xFFFF.
  const Case cases[] = {
      {"sim", true},
      {"sim:mailbox-word0=0x40780000", true},
      {"sim:mailbox-word0=0x4078FFFF", true},
      {"sim:mailbox-word0=0x4078020E", true},
      {"sim:mailbox-word0=0x4079020E", false},
      {"sim:mailbox-word0=0", false},
      {"sim:mailbox-word0=0x0000020E", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimBench bench(c.text);
    driver::Device& device = bench.opened();
    const auto r = device.initialize();
    if (c.accepted) {
      EXPECT_TRUE(r) << outcome(r);
      EXPECT_EQ(bench.events().request_names(), kFullSequence);
    } else {
      // A refused answer is reported as invalid device data rather than an I/O error, and no
      // request after the mailbox is issued.
      EXPECT_EQ(outcome(r), "invalid device data: unexpected CMU reset response");
      EXPECT_EQ(bench.events().request_names(), (std::vector<std::string>{"stop-monitoring", "mailbox"}));
    }
  }
}

}  // namespace
}  // namespace zyr::test
