// Host session set-up on the simulated device: the page arena, the
// registration in attach order with its roll-back, the start-up handshake
// and its time-out, the command word, and the release in reverse order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

#include "host_fixture.hpp"

namespace zyr::test {
namespace {

using driver::HostPageRange;

// Three pages of 100, 5000 and 64 bytes, with the command word at offset 8 of page 1. Tests pass
// an empty attach order where only the layout or the command word matters.
HostExchange three_pages(std::vector<std::uint32_t> attach_order) {
  return HostExchange{.startup_mark = 9,
                      .command_page = 1,
                      .command_offset = 8,
                      .pages = {{1, 100}, {2, 5000}, {3, 64}},
                      .attach_order = std::move(attach_order)};
}

// With 4096-byte host pages, page 1 (100 bytes) takes offset 0 and rounds up to 4096. Page 2
// starts at 4096 and its 5000 bytes take two host pages, so page 3 starts at 4096 + 8192 = 12288.
// Being empty, page 3 adds nothing to the length.
TEST(HostPageLayout, StartsEveryPageOnAHostPageBoundary) {
  const package::HostPage pages[] = {{1, 100}, {2, 5000}, {3, 0}};
  const auto layout = driver::lay_out_host_pages(pages, 4096);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->pages, (driver::HostPageMap{{1, {0, 100}}, {2, {4096, 5000}}, {3, {12288, 0}}}));
  EXPECT_EQ(layout->length, 12288u);

  const auto none = driver::lay_out_host_pages({}, 4096);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->pages.empty());
  EXPECT_EQ(none->length, 1u) << "the buffer is never empty";
}

TEST(HostPageLayout, RefusesOddPageSizesAndArenasBeyondTheSizeRange) {
  // Zero, negative, 3000 and 4097 are each refused with the same message, while the 4096 used
  // elsewhere is accepted.
  for (const long size : {0L, -4096L, 3000L, 4097L}) {
    const auto r = driver::lay_out_host_pages({}, size);
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().message(), "invalid device data: invalid host page size");
  }
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 100;
  // The huge size is tried both after and before a 1-byte page, so the overflow is caught whether
  // it arises in placing the huge page or in placing the page after it.
  for (const auto& pages :
       {std::vector<package::HostPage>{{1, 1}, {2, huge}}, std::vector<package::HostPage>{{1, huge}, {2, 1}}}) {
    const auto r = driver::lay_out_host_pages(pages, 4096);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid device data: host page arena is too large");
  }
}

TEST(HostSession, LaysOutWithThisHostsPageSizeAndWritesNothingToTheDevice) {
  HostBench bench;
  const auto session = bench.session(three_pages({1, 2, 3}));
  // The session lays out with the running host's page size from sysconf, so the expectation is
  // computed the same way rather than with a fixed 4096.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Attach order plays no part in the layout, so an empty order gives the expected map.
  const auto expected = driver::lay_out_host_pages(three_pages({}).pages, static_cast<long>(page));
  ASSERT_TRUE(expected);
  EXPECT_EQ(session.pages(), expected->pages);
  EXPECT_EQ(session.storage().size(), expected->length);
  // The storage starts on a host page boundary, so each page's laid-out offset is also a boundary
  // in memory.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(session.storage().data()) % page, 0u);
  EXPECT_FALSE(session.attached());
  // Creating a session touches neither registers nor driver; all of that waits for start().
  EXPECT_TRUE(bench.events().all().empty());
}

TEST(HostSession, PassesOnTheHostBufferError) {
  // 2^60 bytes lie beyond any address space: the mapping fails at once,
  // whatever the kernel's overcommit policy.
  HostBench bench;
  const auto r =
      driver::HostSession::create(*bench.device, HostExchange{.pages = {{1, 16}, {2, std::uint64_t{1} << 60}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "allocate pinned host buffer: Cannot allocate memory (os error 12)");
}

TEST(HostSession, StartRegistersTheAttachOrderAndRunsTheHandshake) {
  HostBench bench;
  // The application runs with no call table: the handshake needs it, but no call is made.
  bench.install(three_pages({}), {}, false);
  auto session = bench.session(three_pages({3, 1}));
  std::vector<nlohmann::json> records;
  // TRACE records are dropped, leaving the three session messages checked below.
  for (auto& r : log_records([&] { ASSERT_TRUE(session.start()); })) {
    if (r["level"] != "TRACE") records.push_back(std::move(r));
  }
  EXPECT_TRUE(session.attached());
  EXPECT_EQ(session.attached_pages(), (std::vector<std::uint32_t>{3, 1}));

  // Page 2 is laid out but, outside the attach order, never registered.
  const auto& slots = bench.sim.model().driver().slots();
  ASSERT_EQ(slots.size(), 2u);
  const auto base = reinterpret_cast<std::uintptr_t>(session.storage().data());
  // Slots are keyed by page number. Each is registered at the storage base plus the page's
  // laid-out offset, with the page's own size rather than its rounded one.
  EXPECT_EQ(slots.at(1).address, base + session.pages().at(1).offset);
  EXPECT_EQ(slots.at(1).size, 100u);
  EXPECT_EQ(slots.at(3).address, base + session.pages().at(3).offset);
  EXPECT_EQ(slots.at(3).size, 64u);

  // The first wait sees 0x3030 at 0 before anything is registered. Then come detach-all, a 0x3044
  // write before each of the two attach-buffer requests, and finally 0x3030 set to 1 and read
  // until it returns to 0.
  EXPECT_EQ(exchange_trace(bench.events()),
            (std::vector<std::string>{"w3044=800", "w302c=1", "r302c=1", "r3030=0", "detach-all", "w3044=800",
                                      "attach-buffer", "w3044=800", "attach-buffer", "w3030=1", "r3030=1", "r3030=0"}));
  EXPECT_EQ(messages(records),
            (std::vector<std::string>{"starting host exchange session", "attaching host exchange pages",
                                      "host exchange session started"}));
  EXPECT_EQ(records[0]["startup_mark"], 9);
  // 2 is the count of registered pages, not of the three laid out.
  EXPECT_EQ(records[1]["pages"], 2);
}

TEST(HostSession, WithoutPagesStillDetachesEverythingFirst) {
  HostBench bench;
  // An empty exchange still has 1 byte of storage, and start() clears earlier registrations even
  // with nothing to attach.
  bench.install({}, {}, false);
  auto session = bench.session(HostExchange{});
  EXPECT_EQ(session.storage().size(), 1u);
  ASSERT_TRUE(session.start());
  EXPECT_TRUE(session.attached());
  EXPECT_EQ(bench.events().request_names(), (std::vector<std::string>{"detach-all"}));
}

TEST(HostSession, AFailedRegistrationDetachesTheEarlierOnesAgain) {
  // The second attach-buffer request fails, so page 1, already registered, is detached again and
  // no slot remains.
  HostBench bench("sim:fail=attach-buffer#2");
  bench.install(three_pages({}), {}, false);
  {
    auto session = bench.session(three_pages({1, 2, 3}));
    const auto r = session.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "attach host buffer: Input/output error (os error 5)");
    EXPECT_FALSE(session.attached());
    EXPECT_TRUE(session.attached_pages().empty());
    EXPECT_TRUE(bench.sim.model().driver().slots().empty());
    EXPECT_EQ(bench.events().request_names(),
              (std::vector<std::string>{"detach-all", "attach-buffer", "attach-buffer", "detach-buffer"}));

    // A session whose start failed refuses calls rather than reaching the device.
    const auto call = session.invoke("anything", {});
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), "invalid device data: host session not attached");
    // Cleared so the check after the scope sees only what the destructor sends, which here is
    // nothing.
    bench.events().clear();
  }
  EXPECT_TRUE(bench.events().request_names().empty()) << "nothing left to release";
}

TEST(HostSession, AZeroSizedPageIsRefusedByTheDriverCallAndRolledBack) {
  HostBench bench;
  bench.install({}, {}, false);
  // Page 4 exists but is empty, so page 1 is attached first, page 4's registration is refused, and
  // the roll-back detaches page 1.
  HostExchange exchange = three_pages({1, 4});
  exchange.pages.push_back({4, 0});
  auto session = bench.session(exchange);
  const auto r = session.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid device data: empty host buffer");
  EXPECT_TRUE(bench.sim.model().driver().slots().empty());
  EXPECT_EQ(exchange_trace(bench.events()).back(), "detach-buffer 1");
}

TEST(HostSession, AMissingPageEndsAttachButKeepsTheEarlierOnesForTheRelease) {
  HostBench bench;
  bench.install({}, {}, false);
  {
    // Page 2 is registered, then page 9 is not in the exchange and start() stops. Unlike a driver
    // refusal, page 2 stays registered until the session is destroyed, and page 1 is never
    // reached.
    auto session = bench.session(three_pages({2, 9, 1}));
    const auto r = session.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid device data: missing host page 9");
    EXPECT_EQ(session.attached_pages(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(bench.sim.model().driver().slots().size(), 1u);
    // Cleared so the trace below holds only the release.
    bench.events().clear();
  }
  EXPECT_EQ(exchange_trace(bench.events()), (std::vector<std::string>{"detach-buffer 2"}));
  EXPECT_TRUE(bench.sim.model().driver().slots().empty());
}

TEST(HostSession, StartTimesOutWhenTheApplicationNeverClearsTheDeviceMark) {
  // The application never clears 0x3030, so start() gives up after its 10-second wait with a
  // Timeout error, leaving the pages registered for the release.
  HostBench bench("sim:no-ack=0x3030");
  bench.install({}, {}, false);
  auto session = bench.session(three_pages({1}));
  const auto r = session.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 1");
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(bench.events().last_wait(), std::chrono::seconds(10));
  EXPECT_TRUE(session.attached()) << "the pages were registered before the handshake failed";
}

TEST(HostSession, StartTimesOutWhenTheApplicationIsBusyWhenTheHostAnnouncesItself) {
  // The first wait reads 3 from 0x3030, and it comes before detach-all, so the time-out leaves
  // nothing registered.
  HostBench bench("sim:announce-busy=3");
  bench.install({}, {}, false);
  auto session = bench.session(three_pages({1}));
  const auto r = session.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 3");
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(bench.events().last_wait(), std::chrono::seconds(10));
  EXPECT_TRUE(session.attached_pages().empty()) << "the first wait failed before any page was registered";
  EXPECT_TRUE(bench.sim.model().driver().slots().empty());
}

TEST(HostSession, ReleaseDetachesInReverseAttachOrder) {
  HostBench bench;
  bench.install({}, {}, false);
  {
    // Attach order 3, 1, 2 is released as 2, 1, 3.
    auto session = bench.started(three_pages({3, 1, 2}));
    auto moved = std::move(session);  // the release happens once, from the new owner
  }
  EXPECT_EQ(exchange_trace(bench.events()),
            (std::vector<std::string>{"detach-buffer 2", "detach-buffer 1", "detach-buffer 3"}));
}

TEST(HostSession, WritesTheCommandWordLittleEndianAtTheCommandOffset) {
  HostBench bench;
  auto session = bench.session(three_pages({}));
  // No start() is needed, because the word goes into the session's storage, not to the device.
  // 0x11223344 at page 1 offset 8 gives the bytes 44 33 22 11.
  ASSERT_TRUE(session.write_command(HostCall{.name = "c", .command = 0x11223344}));
  const auto word = session.storage().subspan(session.pages().at(1).offset + 8, 4);
  EXPECT_EQ(std::vector(word.begin(), word.end()), (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));

  HostExchange elsewhere = three_pages({});
  // Page 7 is not among the pages laid out.
  elsewhere.command_page = 7;
  auto other = bench.session(elsewhere);
  const auto r = other.write_command(HostCall{.name = "c", .command = 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid device data: missing command page");

  HostExchange past_end = three_pages({});
  // Page 1 holds 100 bytes, so a 4-byte word at offset 97 would end at 101 and is refused.
  past_end.command_offset = 97;
  auto short_page = bench.session(past_end);
  EXPECT_FALSE(short_page.write_command(HostCall{.name = "c", .command = 1}));
}

}  // namespace
}  // namespace zyr::test
