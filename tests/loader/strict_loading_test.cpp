// Host-side faults in loading that the simulated device notices by itself:
// each case drives the device the way a faulty host would and expects the
// one rule it breaks, with a text that names it; the faithful host breaks
// none.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/registers.hpp"
#include "contract/requests.hpp"
#include "driver/fence_dropping_backend.hpp"
#include "loader_fixture.hpp"
#include "runtime/runtime.hpp"

namespace zyr::test {
namespace {

using sim::ProtocolRule;

// The violations as "rule: detail" lines.
std::vector<std::string> violations(sim::DeviceModel& model) {
  // Keeping the rule name in each string lets a test compare the whole list with one EXPECT_EQ and
  // see every violation in the failure output; an empty vector means the device recorded nothing.
  std::vector<std::string> out;
  for (const auto& v : model.violations()) out.push_back(std::string(sim::rule_name(v.rule)) + ": " + v.detail);
  return out;
}

// An upload of `words` data-port words after the reset write, reading the
// status back after word n whenever `read_after(n)` holds.
void upload(const driver::Device& d, std::uint32_t words, const std::function<bool(std::uint32_t)>& read_after,
            bool reset = true) {
  // The reset write of 0 to 0x2068 comes first unless `reset` is false, which is how the cases
  // that skip it provoke AutoloaderReset.
  if (reset) {
    ASSERT_TRUE(d.write_config(0x2068, 0));
  }
  for (std::uint32_t n = 0; n < words; ++n) {
    // Each data-port word carries its own index n as its value, so only the count and the spacing
    // of the status reads matter to the rules checked here.
    ASSERT_TRUE(d.write_config(0x2070, n));
    // Reading 0x2068 is the host's way of draining the posted data-port writes; a failing ASSERT
    // here returns from upload only, and the calling lambda goes on.
    if (read_after(n)) {
      ASSERT_TRUE(d.read_config(0x2068));
    }
  }
}

// True when the low five bits are all set, i.e. for n = 31, 63, ..., 255, the last word of each
// group of 32: a 256-word upload gets eight reads and never has more than 32 writes posted. With
// no reads at all, index 32 is the 33rd posted write, which the status_never_read_back case
// expects to overrun.
bool every_32nd(std::uint32_t n) { return (n & 0x1F) == 0x1F; }

// One host behaviour paired with the rule it should break; when `rule` is empty the host is
// faithful and `says` is not looked at.
struct AutoloaderCase {
  const char* name;
  std::function<void(const driver::Device&)> host;
  std::optional<ProtocolRule> rule;
  const char* says;  // a part of the violation text
};

// Value-parameterised: each AutoloaderCase becomes one test, named by its `name` field through the
// generator at the end of the instantiation.
class AutoloaderOrder : public testing::TestWithParam<AutoloaderCase> {};

TEST_P(AutoloaderOrder, IsKeptOrRecorded) {
  const auto& c = GetParam();
  // A fresh simulated device per case, so no violation carries over from another case.
  Sim sim("sim:tiles=64");
  // The host lambda may stop early at a failing ASSERT inside it; the checks below still run on
  // whatever the model recorded.
  c.host(*sim.device);
  if (!c.rule) {
    EXPECT_EQ(violations(sim.model()), std::vector<std::string>{});
    return;
  }
  // Only the first recorded violation is compared, so a case still passes if further violations
  // follow it; the ASSERT keeps front() from being called on an empty list.
  ASSERT_FALSE(sim.model().violations().empty());
  const auto& v = sim.model().violations().front();
  EXPECT_EQ(v.rule, *c.rule) << v.detail;
  // `says` is matched as a substring, so it only needs to be a distinctive part of the detail,
  // which is printed on failure.
  EXPECT_NE(v.detail.find(c.says), std::string::npos) << v.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Strict, AutoloaderOrder,
    testing::Values(AutoloaderCase{"the_loader_keeps_the_order",
                                   [](const driver::Device& d) {
                                     // The faithful host is the driver's own Loader; installing
                                     // the bootloader through it must leave the violation list
                                     // empty.
                                     auto loader = driver::Loader::create(d, bootloader_file());
                                     ASSERT_TRUE(loader);
                                     ASSERT_TRUE(loader->install_bootloader(64));
                                   },
                                   std::nullopt, ""},
                    AutoloaderCase{"upload_without_reset",
                                   [](const driver::Device& d) { upload(d, 256, every_32nd, false); },
                                   ProtocolRule::AutoloaderReset, "without a reset write"},
                    AutoloaderCase{"keep_without_reset",
                                   [](const driver::Device& d) {
                                     upload(d, 256, every_32nd);
                                     // A full first round: argument to 0x206C, command to 0x2068,
                                     // then a wait until the command is done, so that the only
                                     // fault left in the second upload is the missing reset rather
                                     // than a busy write.
                                     ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
                                     ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
                                     ASSERT_TRUE(d.wait_autoloader(std::chrono::seconds(2)));
                                     // A second upload and keep with no reset in between.
                                     upload(d, 256, every_32nd, false);
                                   },
                                   ProtocolRule::AutoloaderReset, "without a reset write"},
                    AutoloaderCase{"status_never_read_back",
                                   [](const driver::Device& d) { upload(d, 256, [](auto) { return false; }); },
                                   ProtocolRule::AutoloaderQueue, "word 32 overruns the queue of 32 posted writes"},
                    AutoloaderCase{"read_back_moved_to_the_first_word_of_each_32",
                                   [](const driver::Device& d) {
                                     // Reads follow words 0, 32, ..., 224, so the queue never
                                     // overruns during the upload, but words 225 to 255, 31 of
                                     // them, are still posted when the command is written below.
                                     upload(d, 256, [](std::uint32_t n) { return (n & 0x1F) == 0; });
                                     ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
                                     ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
                                   },
                                   ProtocolRule::AutoloaderQueue, "31 data-port writes still posted"},
                    AutoloaderCase{"argument_written_while_busy",
                                   [](const driver::Device& d) {
                                     upload(d, 256, every_32nd);
                                     ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
                                     ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
                                     // No wait_autoloader after the command, so this second
                                     // argument write lands while command 1 is still running.
                                     ASSERT_TRUE(d.write_config(0x206C, 0x209C001));
                                   },
                                   ProtocolRule::AutoloaderBusy, "while command 1 still runs"},
                    AutoloaderCase{"command_written_while_busy",
                                   [](const driver::Device& d) {
                                     upload(d, 256, every_32nd);
                                     ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
                                     ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
                                     // Same as above but a second command write to 0x2068, which
                                     // the device rejects until its busy bit clears.
                                     ASSERT_TRUE(d.write_config(0x2068, 0x7E3F));
                                   },
                                   ProtocolRule::AutoloaderBusy, "must wait for bit 8 of 0x2068 to clear"},
                    AutoloaderCase{"data_written_while_busy",
                                   [](const driver::Device& d) {
                                     upload(d, 256, every_32nd);
                                     ASSERT_TRUE(d.write_config(0x206C, 0x2000400));
                                     ASSERT_TRUE(d.write_config(0x2068, 0x10013F));
                                     // A data-port write right after the command, before the
                                     // device is idle again.
                                     ASSERT_TRUE(d.write_config(0x2070, 1));
                                   },
                                   ProtocolRule::AutoloaderBusy, "0x2070 written"}),
    [](const auto& info) { return std::string(info.param.name); });

// The load fences after writing each batch and after the execute sentinel,
// each time before the mark that tells the device to read the transport.
// The framing's own store fence is no fence the device knows of: without
// the loader's fence the streamed frames are still unordered for it.
TEST(StrictLoading, EveryTransportMarkNeedsAFenceAfterTheTransportWrites) {
  struct Case {
    const char* name;
    unsigned dropped;  // the fence swallowed, from 1; 0 none
  };
  // `dropped` counts fences in the order the load issues them: 1 and 2 follow the two batches, 3
  // follows the execute sentinel.
  const Case cases[] = {{"every_fence", 0},
                        {"before_the_first_batch", 1},
                        {"before_the_second_batch", 2},
                        {"before_the_execute_sentinel", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new SimDevice; the Device talks to it only through the backend, which
    // swallows the chosen fence.
    sim::SimDevice sim;
    FenceDroppingBackend backend(sim, c.dropped);
    auto device = driver::Device::open(backend, "sim");
    ASSERT_TRUE(device) << outcome(device);
    auto loader = driver::Loader::create(*device, bootloader_file());
    ASSERT_TRUE(loader) << outcome(loader);
    const auto loaded = loader->load(make_app(128), 0);
    if (c.dropped == 0) {
      EXPECT_TRUE(loaded) << outcome(loaded);
      // The count of 3 is why indices 1 to 3 cover each fence once.
      EXPECT_EQ(backend.fences(), 3u) << "two batches and the sentinel";
      EXPECT_EQ(violations(sim.model()), std::vector<std::string>{});
      continue;
    }
    EXPECT_FALSE(loaded);
    // The text is the same whichever fence is dropped: it always names mark 1 on 0x302c and slot
    // 0.
    EXPECT_EQ(violations(sim.model()),
              std::vector<std::string>{
                  "fence-before-mark: mark 1 written to 0x302c while host memory registered in slot 0 holds bytes "
                  "written after the host's last fence: the host must fence between writing what the device reads "
                  "and the mark that tells it to"});
    // Example: dropping fence 1 leaves 0 batches taken, fence 2 leaves 1, fence 3 leaves both
    // batches taken but not the sentinel; `dropped` is at least 1 here, so the subtraction cannot
    // wrap.
    EXPECT_EQ(sim.model().batches().size(), c.dropped - 1) << "the device took no batch after the unordered one";
  }
}

// A transport the driver kept registered (its detach failed) is freed by the
// host after the load; once the application runs the device no longer looks
// at it, and the session's announcement is refused for the registration.
TEST(StrictLoading, ATransportLeftRegisteredIsNotReadAfterTheLoad) {
  // The fail=detach-buffer option makes the driver's detach fail, so the load still succeeds but
  // leaves its transport in slot 0.
  Sim sim("sim:fail=detach-buffer");
  ASSERT_TRUE(sim.load(make_app(64)));
  ASSERT_EQ(sim.model().driver().slots().count(0), 1u) << "the transport is still registered";
  // The host announces its session as a session would, a fence and then mark 1, and the device
  // refuses it because slot 0 is still taken.
  sim.device->fence();
  ASSERT_TRUE(sim.device->set_mark(1));
  EXPECT_EQ(violations(sim.model()),
            std::vector<std::string>{"application-start: host session announced with host memory still registered in "
                                     "slot 0: the load detaches its transport, and a session registers its pages only "
                                     "after announcing itself"});
}

TEST(StrictLoading, AnInitialMarkOtherThanTheExpectedOneIsRecorded) {
  {
    // The batch count, as the load sends it without a final mark.
    Sim sim("sim:initial-mark=2");
    const auto app = make_app(128);
    // The streamed message is evaluated only when the assertion fails, so the second load runs
    // only to show that outcome.
    ASSERT_TRUE(sim.load(app)) << outcome(sim.load(app));
    expect_tiles_loaded(sim.model(), app);
  }
  {
    Sim sim("sim:initial-mark=2");
    // The second argument makes the load send 1 where the application waits for 2, so the host's
    // wait on 0x302c sees 1 instead of the expected 0 and times out with the nested message below.
    auto r = sim.load(make_app(128), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "device timeout: application initial sync: device timeout: HSP register 0x302c: expected 0, observed 1");
    // Exactly one violation: the timeout adds no other rule to the model.
    ASSERT_EQ(sim.model().violations().size(), 1u);
    EXPECT_EQ(sim.model().violations()[0].rule, ProtocolRule::InitialMark);
    EXPECT_NE(
        sim.model().violations()[0].detail.find("initial synchronisation mark 1, but the application waits for 2"),
        std::string::npos);
  }
}

TEST(StrictLoading, AConfigurationWriteBetweenTheReplayAndTheInitialSyncIsRecorded) {
  // The same sequence runs twice, differing only in whether the 0x4000 write comes before or after
  // the load.
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early);
    Sim sim;
    ASSERT_TRUE(sim.device->write_config(0x100, 1));   // a replayed record
    ASSERT_TRUE(sim.device->clear_host_sync_marks());  // the replay's end
    if (early) {
      ASSERT_TRUE(sim.device->write_config(0x4000, 1));
    }
    const auto app = make_app(64);
    auto r = sim.load(app);
    if (!early) {
      ASSERT_TRUE(r) << outcome(r);
      // The same write is accepted once the application's initial synchronisation has happened.
      ASSERT_TRUE(sim.device->write_config(0x4000, 1));  // after the initial synchronisation
      EXPECT_EQ(violations(sim.model()), std::vector<std::string>{});
      continue;
    }
    EXPECT_FALSE(r);
    EXPECT_EQ(violations(sim.model()),
              std::vector<std::string>{"early-configuration: configuration write 0x1 to 0x4000 after the configuration "
                                       "replay and before the application's initial synchronisation: package "
                                       "configuration writes come after the load"});
  }
}

TEST(StrictLoading, ACheckedBringUpWantsTheInitialisationAndTheReplayBeforeTheUpload) {
  {
    // The runtime brings the device up in the documented order.
    sim::SimDevice sim(*sim::parse_sim_options("sim:bring-up=checked"));
    // The configuration image holds the single write 0x100 = 1, which the runtime must replay
    // before the upload for the checked bring-up to pass.
    auto runtime = runtime::Runtime::open(
        sim, "sim", package_writer::configuration_image(std::vector<package::DeviceConfigWrite>{{0x100, 1}}));
    ASSERT_TRUE(runtime);
    const auto app = make_app(64);
    ASSERT_TRUE(runtime->load(app, bootloader_file(), 0));
    expect_tiles_loaded(sim.model(), app);
  }
  {
    Sim sim("sim:bring-up=checked");  // opened, never initialised
    EXPECT_FALSE(sim.load(make_app(64)));
    EXPECT_EQ(violations(sim.model()),
              std::vector<std::string>{"bring-up: the device was not initialised (stop monitoring, control-unit reset, "
                                       "start monitoring, accumulate errors, notify reset, secondary ID) before the "
                                       "upload"});
  }
  {
    Sim sim("sim:bring-up=checked");
    ASSERT_TRUE(sim.device->initialize());
    // Initialisation is done, but the replay ends with 0x302C alone and never clears 0x3030, so
    // the order named in the expected text is broken.
    ASSERT_TRUE(sim.device->write_config(0x302C, 0));  // a replay that clears only the host mark
    EXPECT_FALSE(sim.load(make_app(64)));
    EXPECT_EQ(violations(sim.model()),
              std::vector<std::string>{"bring-up: the configuration replay did not end by clearing 0x302c and then "
                                       "0x3030 before the upload"});
  }
}

TEST(StrictLoading, AfterTheInitialSyncTheApplicationWaitsForTheHostToAnnounceItself) {
  Sim sim;
  ASSERT_TRUE(sim.load(make_app(64)));
  // A device-side mark right after the load, with no host mark on 0x302c before it.
  ASSERT_TRUE(sim.device->write_sync_mark(contract::kDeviceMarkRegister, 1));
  EXPECT_EQ(violations(sim.model()),
            std::vector<std::string>{"unexpected-mark: device mark 1 before the host announced its session on 0x302c"});
}

TEST(StrictLoading, RequestArgumentsAndMailboxCommandsAreChecked) {
  struct Case {
    const char* name;
    std::function<void(const driver::Device&)> host;
    std::string violation;
  };
  const Case cases[] = {
      {"secondary_id",
       [](const driver::Device& d) {
         std::uint32_t id = 1;
         // The request itself succeeds; the device only records that the ID is not 0.
         EXPECT_TRUE(d.ioctl_pointer(contract::request::kSetSecondaryId, &id, "set secondary ZYR ID"));
       },
       "request-argument: set-secondary-id with ID 1: the secondary ID is 0"},
      {"stop_monitoring_argument",
       [](const driver::Device& d) { EXPECT_TRUE(d.ioctl_value(contract::request::kStopMonitoring, 1, "stop")); },
       "request-argument: stop-monitoring with argument 0x1: the request takes the integer 0"},
      {"reset_with_a_wrong_low_half",
       [](const driver::Device& d) {
         contract::MailboxMessage m;
         // Differs from the reset command 0x4078020e only in the lowest bit, with the four
         // remaining words left zero.
         m.words[0] = 0x4078020F;
         auto r = d.mailbox(m);
         ASSERT_TRUE(r);
         // The answer's upper half differs, so the host's own check fails too.
         EXPECT_NE(r->words[0] >> 16, 0x4078u);
       },
       "mailbox-command: mailbox message 0x4078020f 0x0 0x0 0x0 0x0: the only command is the reset 0x4078020e "
       "with four zero words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Sim per case, so each host call must produce exactly its one violation.
    Sim sim;
    c.host(*sim.device);
    EXPECT_EQ(violations(sim.model()), std::vector<std::string>{c.violation});
  }
  // An initialise on a fresh device issues these same requests and the mailbox reset correctly,
  // and must record nothing.
  Sim faithful;
  ASSERT_TRUE(faithful.device->initialize());
  EXPECT_EQ(violations(faithful.model()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zyr::test
