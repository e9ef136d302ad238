// Host calls on a started session against the simulated application: the
// plain way and the streaming way, step by step from the event log, the
// refusals before any device access, the nested time-out of a phase, and
// the outputs the application computes for every operation.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract/registers.hpp"
#include "contract/timeouts.hpp"
#include "host_fixture.hpp"
#include "support/sha256.hpp"

namespace zyr::test {
namespace {

// Page 1: command word at 0, inputs from 64. Page 2: outputs. Page 3: a
// small page whose bytes streaming calls use for input and output alike.
HostExchange exchange_with(std::vector<HostCall> calls) {
  // Page 3 is only 16 bytes, so a call whose inputs total 32 bytes must pass them through it in
  // turns. All three pages are attached in order; a later test drops page 2 from this order and
  // the application halts.
  return HostExchange{.startup_mark = 3,
                      .command_page = 1,
                      .command_offset = 0,
                      .pages = {{1, 8192}, {2, 8192}, {3, 16}},
                      .attach_order = {1, 2, 3},
                      .calls = std::move(calls)};
}

HostCall plain_sum(std::uint32_t phases) {
  // One 16-byte input slice, from input byte 0 into page 1 at offset 64 (p1+0x40 in the traces),
  // and one 4-byte output slice at the start of page 2. No two slices share page bytes, so invoke
  // takes the plain way.
  return HostCall{
      .name = "sum", .command = 0x21, .phases = phases, .inputs = {{1, 64, 0, 16}}, .outputs = {{2, 0, 0, 4}}};
}

// Two 16-byte input batches and one 16-byte output batch, all over page 3.
HostCall streaming_reverse(std::uint32_t phases) {
  // The two input slices and the output slice all cover bytes 0..15 of page 3, so
  // host_call_reuses_storage holds and invoke takes the streaming way. Input bytes 0..15 and
  // 16..31 must each sit in the page during their own phase.
  return HostCall{.name = "mirror",
                  .command = 0x31,
                  .phases = phases,
                  .inputs = {{3, 0, 0, 16}, {3, 0, 16, 16}},
                  .outputs = {{3, 0, 0, 16}}};
}

// Takes its argument by value, so the caller's vector is left as it was.
std::vector<std::uint8_t> reversed(std::vector<std::uint8_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// Expected output of WordSum: the input read as little-endian 32-bit words, summed modulo 2^32,
// and returned as 4 little-endian bytes. For the input 1,0,0,0,2,0,0,0,7 the words are 1, 2 and 7,
// which gives 10,0,0,0.
std::vector<std::uint8_t> word_sum(const std::vector<std::uint8_t>& in) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    std::uint32_t w = 0;
    // A last word shorter than 4 bytes takes only the bytes that exist, so its missing high bytes
    // count as zero.
    for (std::size_t k = 0; k < 4 && i + k < in.size(); ++k) w |= std::uint32_t{in[i + k]} << (8 * k);
    sum += w;
  }
  // Lowest byte first, the same order in which the words were read.
  return {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum >> 16),
          static_cast<std::uint8_t>(sum >> 24)};
}

TEST(PlainCall, DeliversEverythingFirstThenStepsEachPhaseThenReads) {
  // The trace below is the synchronous application's: it moves its data at the mark.
  HostBench bench("sim:timing=instant");
  // Binds the call name to the operation the simulated application computes for it.
  const CallOperation ops[] = {{"sum", HostOperation::WordSum}};
  const auto exchange = exchange_with({plain_sum(2)});
  bench.install(exchange, ops);
  auto session = bench.started(exchange);
  const auto input = pattern(16);

  // Assigned inside the lambda so that log_records collects only the records of this call; the
  // result is read afterwards.
  std::optional<driver::DriverResult<std::vector<std::uint8_t>>> output;
  const auto records = log_records([&] { output = session.invoke("sum", input); });
  ASSERT_TRUE(*output) << output->error().message();
  EXPECT_EQ(**output, word_sum(input));

  // The application finds the command word and the input in place at the
  // first acknowledgement, takes the command, and writes the output at the
  // last phase; the host reads the output only after that phase ended.
  EXPECT_EQ(exchange_trace(bench.events()),
            (std::vector<std::string>{"r3030=0", "w3030=1", "dr p1+0x0:4", "dw p1+0x0:4", "dr p1+0x40:16", "r3030=1",
                                      "r3030=0", "w3030=1", "dw p2+0x0:4", "r3030=1", "r3030=0"}));
  // Two phases give four mark waits, and each is logged as a waiting/observed pair between the
  // opening and closing messages.
  EXPECT_EQ(messages(records),
            (std::vector<std::string>{"invoking host exchange call", "waiting for HSP mark", "observed HSP mark",
                                      "waiting for HSP mark", "observed HSP mark", "waiting for HSP mark",
                                      "observed HSP mark", "waiting for HSP mark", "observed HSP mark",
                                      "host exchange call completed"}));
  // The first record names the call with its command and phase count. The last one reports the 4
  // bytes of the single output slice.
  EXPECT_EQ(records.front()["call"], "sum");
  EXPECT_EQ(records.front()["command"], 0x21);
  EXPECT_EQ(records.front()["phases"], 2);
  EXPECT_EQ(records.back()["call"], "sum");
  EXPECT_EQ(records.back()["output_bytes"], 4);
  // The application saw nothing that departs from the exchange.
  EXPECT_EQ(bench.violations(), std::vector<std::string>{});
}

// With zero phases the host places the command and input and then reads the outputs at once, with
// no handshake in between.
TEST(PlainCall, WithoutPhasesReadsThePoisonAtOnce) {
  HostBench bench;
  const CallOperation ops[] = {{"sum", HostOperation::WordSum}};
  const auto exchange = exchange_with({plain_sum(0)});
  bench.install(exchange, ops);
  auto session = bench.started(exchange);
  std::optional<driver::DriverResult<std::vector<std::uint8_t>>> output;
  const auto records = log_records([&] { output = session.invoke("sum", pattern(16)); });
  ASSERT_TRUE(*output);
  // 0xA5 is the poison byte: the application never ran, so the output slice still holds it.
  EXPECT_EQ(**output, std::vector<std::uint8_t>(4, 0xA5));
  EXPECT_TRUE(exchange_trace(bench.events()).empty()) << "no handshake at all";
  EXPECT_EQ(messages(records),
            (std::vector<std::string>{"invoking host exchange call", "host exchange call completed"}));
  // The input is in its page and the command word in the command page.
  const auto& page1 = session.pages().at(1);
  // The first byte of page 1 is 0x21, the command's low byte.
  EXPECT_EQ(session.storage()[page1.offset], 0x21);
}

// Runs with 6 and 7 phases. The input batches go in at phases 0 and 2 and the application writes
// the output at phase 5, so only the 7-phase run has a later phase in which the host captures it.
TEST(StreamingCall, MovesOneBatchPerEvenPhaseAndLeavesTheRestToCollect) {
  for (const std::uint32_t phases : {6u, 7u}) {
    SCOPED_TRACE(phases);
    HostBench bench("sim:timing=instant");
    const CallOperation ops[] = {{"mirror", HostOperation::ByteReverse}};
    const auto exchange = exchange_with({streaming_reverse(phases)});
    bench.install(exchange, ops);
    auto session = bench.started(exchange);
    const auto input = pattern(32);

    // invoke_streaming_deferred returns the call without its output. The session keeps whatever
    // output was captured so far until collect is called.
    std::optional<driver::DriverResult<HostCall>> deferred;
    const auto records = log_records([&] { deferred = session.invoke_streaming_deferred("mirror", input); });
    ASSERT_TRUE(*deferred) << deferred->error().message();
    // With 6 phases the output batch has no capture phase (it would be 6);
    // with 7 it is captured in phase 6.
    ASSERT_TRUE(session.streamed_output());
    EXPECT_EQ(session.streamed_output()->captured, phases == 7 ? 1u : 0u);
    // collect finishes the output, including a batch that had no capture phase, and clears the
    // session's streamed output.
    const auto output = session.collect(**deferred);
    ASSERT_TRUE(output);
    EXPECT_FALSE(session.streamed_output());

    // Both input batches went through the same 16 page bytes: the result
    // is right only if each batch was there in its own phase.
    const auto whole = reversed(input);
    EXPECT_EQ(*output, std::vector(whole.begin(), whole.begin() + 16));

    // Phase 0: the host finds the mark clear and raises it. The application then reads the command
    // word, takes it by writing it, and reads the first batch from page 3. Last, the host reads
    // the mark set and then cleared.
    std::vector<std::string> expected{"r3030=0",      "w3030=1", "dr p1+0x0:4", "dw p1+0x0:4",
                                      "dr p3+0x0:16", "r3030=1", "r3030=0"};
    // Each later phase repeats the handshake. Phase 2 adds the device read of the second batch,
    // and phase 5 adds the device write of the output into page 3.
    for (std::uint32_t p = 1; p < phases; ++p) {
      expected.insert(expected.end(), {"r3030=0", "w3030=1"});
      if (p == 2) expected.push_back("dr p3+0x0:16");
      if (p == 5) expected.push_back("dw p3+0x0:16");
      expected.insert(expected.end(), {"r3030=1", "r3030=0"});
    }
    // Consecutive equal reads show once.
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](const std::string& a, const std::string& b) { return a == b && a[0] == 'r'; }),
                   expected.end());
    EXPECT_EQ(exchange_trace(bench.events()), expected);

    const auto texts = messages(records);
    EXPECT_EQ(texts.front(), "invoking streaming host exchange call");
    EXPECT_EQ(records.front()["phases"], phases);
    // A deferred call logs no completion, because finishing it is left to collect.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "host exchange call completed"), 0);
  }
}

// Plain invoke on a call whose slices share page bytes switches to the streaming way itself and
// still returns the finished output.
TEST(StreamingCall, InvokeChoosesItForCallsThatReusePageBytes) {
  HostBench bench;
  const CallOperation ops[] = {{"mirror", HostOperation::ByteReverse}};
  const auto exchange = exchange_with({streaming_reverse(7)});
  bench.install(exchange, ops);
  auto session = bench.started(exchange);
  const auto input = pattern(32, 5);
  std::optional<driver::DriverResult<std::vector<std::uint8_t>>> output;
  const auto records = log_records([&] { output = session.invoke("mirror", input); });
  ASSERT_TRUE(*output);
  const auto whole = reversed(input);
  EXPECT_EQ(**output, std::vector(whole.begin(), whole.begin() + 16));
  const auto texts = messages(records);
  EXPECT_EQ(texts.front(), "invoking streaming host exchange call");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "host exchange call completed"), 0);

  // Wrong input length: refused before anything is written.
  bench.events().clear();
  // 31 bytes is one short of the 32 that the two input slices reach.
  const auto wrong = session.invoke("mirror", pattern(31));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid device data: mirror expects 32 bytes");
  EXPECT_TRUE(bench.events().all().empty());
  EXPECT_FALSE(session.streamed_output());
}

TEST(HostCall, RefusesUnknownNamesAndUnstartedSessionsBeforeTouchingTheDevice) {
  HostBench bench;
  const auto exchange = exchange_with({plain_sum(2), streaming_reverse(6)});
  // No operation table: every call here is refused before the application plays any part.
  bench.install(exchange, {});
  {
    // A session that was never started refuses every name, even an unknown one, with the
    // attachment error. That check comes before the name lookup.
    auto fresh = bench.session(exchange);
    for (const auto* name : {"sum", "mirror", "nope"}) {
      const auto r = fresh.invoke(name, {});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "invalid device data: host session not attached");
    }
    // The streaming entry point makes the same attachment check first.
    const auto direct = fresh.invoke_streaming_deferred("mirror", pattern(32));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message(), "invalid device data: host session not attached");
  }
  auto session = bench.started(exchange);
  // Once the session is started, both entry points refuse an unknown name with the same message.
  const auto r = session.invoke("nope", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid device data: unknown host call nope");
  const auto s = session.invoke_streaming_deferred("nope", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid device data: unknown host call nope");
  // One byte short of the 16 that the input slice of sum reaches.
  const auto short_input = session.invoke("sum", pattern(15));
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().message(), "invalid device data: sum expects 16 bytes");
  // The log stays empty because none of these refusals reached the device.
  EXPECT_TRUE(bench.events().all().empty());
}

TEST(HostCall, APhaseNeverAcknowledgedFailsWithTheNestedTimeOut) {
  // The first device-mark write is the start-up acknowledgement; the second
  // is phase 0 of the call.
  HostBench bench("sim:no-ack=0x3030#2");
  const auto exchange = exchange_with({plain_sum(2), streaming_reverse(6)});
  bench.install(exchange, {});
  auto session = bench.started(exchange);
  const auto r = session.invoke("sum", pattern(16));
  ASSERT_FALSE(r);
  // The failure keeps the Timeout kind. Its message puts the call, phase index and phase count in
  // front of the mark wait's own message.
  EXPECT_EQ(r.error().kind(), driver::DriverError::Kind::Timeout);
  EXPECT_EQ(r.error().message(),
            "device timeout: host call sum phase 0/2: device timeout: HSP register 0x3030: expected 0, observed 1");
  // The wait that failed used the mark time-out from the contract.
  EXPECT_EQ(bench.events().last_wait(), contract::kMarkTimeout);
}

TEST(HostCall, AMarkTheDeviceRaisesAfterAPhaseTimesOutTheNextPhasesFirstWait) {
  // Device-mark writes: 1 the start-up acknowledgement, 2 phase 0.
  HostBench bench("sim:raise-mark=0x3030#2:6");
  const auto exchange = exchange_with({plain_sum(2)});
  bench.install(exchange, {});
  auto session = bench.started(exchange);
  const auto r = session.invoke("sum", pattern(16));
  ASSERT_FALSE(r);
  // Unlike an unacknowledged phase, this message has no call or phase prefix. It comes from the
  // wait for a clear mark that opens phase 1, which finds the 6 raised after phase 0.
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 6");
  EXPECT_EQ(bench.events().last_wait(), contract::kMarkTimeout);
}

TEST(HostCall, AStuckMarkBeforeAPhaseIsTheWaitsOwnTimeOut) {
  HostBench bench;
  const auto exchange = exchange_with({plain_sum(2), streaming_reverse(6)});
  bench.install(exchange, {});
  auto session = bench.started(exchange);
  // The device side leaves 4 in the mark register, so the wait for 0 that opens each call finds it
  // set.
  bench.sim.model().hsp().device_write(0x3030, 4);
  for (const auto* name : {"sum", "mirror"}) {
    // Each input has the length its call expects, so the failure comes from the wait and not from
    // the length check.
    const auto r = session.invoke(name, pattern(std::string_view(name) == "sum" ? 16 : 32));
    ASSERT_FALSE(r);
    // The plain and the streaming way both report the stuck mark the same way, without a phase
    // prefix.
    EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 4");
    EXPECT_EQ(bench.events().last_wait(), contract::kMarkTimeout);
  }
}

TEST(HostCall, CallsTheApplicationDoesNotKnowAreOnlyAcknowledged) {
  for (const bool with_table : {true, false}) {
    SCOPED_TRACE(with_table);
    HostBench bench;
    // A call absent from the operation table, with 8 output bytes and no input.
    HostCall quiet{.name = "quiet", .command = 0x77, .phases = 2, .outputs = {{2, 0, 0, 8}}};
    const CallOperation ops[] = {{"sum", HostOperation::WordSum}};
    const auto exchange = exchange_with({plain_sum(2), quiet});
    // with_table is passed through to install; when it is false, sum below is only acknowledged as
    // well.
    auto& app = bench.install(exchange, ops, with_table);
    auto session = bench.started(exchange);
    const auto out = session.invoke("quiet", {});
    ASSERT_TRUE(out);
    // The call is only acknowledged: there is no device write, so the output reads back as poison.
    EXPECT_EQ(*out, std::vector<std::uint8_t>(8, 0xA5));
    EXPECT_EQ(bench.violations(), std::vector<std::string>{});
    EXPECT_EQ(bench.events().count(sim::EventKind::DeviceWrite), 0u);
    EXPECT_EQ(app.calls_completed(), 0u);
    // The table's own call still runs afterwards (or is acknowledged only).
    const auto input = pattern(16);
    const auto sum = session.invoke("sum", input);
    ASSERT_TRUE(sum);
    // With the table, sum is computed; without it, sum is only acknowledged and reads back as
    // poison.
    EXPECT_EQ(*sum, with_table ? word_sum(input) : std::vector<std::uint8_t>(4, 0xA5));
  }
}

TEST(Application, OnlyAcknowledgesACallLongerThanItsTileMemory) {
  // One tile holds 0x9C000 bytes; an input of 0xA0000 does not fit.
  HostBench bench("sim:tiles=1");
  // One 0xA0000-byte input slice at the start of page 2 and an 8-byte output at offset 64 of page
  // 1.
  const HostCall big{
      .name = "big", .command = 5, .phases = 1, .inputs = {{2, 0, 0, 0xA0000}}, .outputs = {{1, 64, 0, 8}}};
  HostExchange exchange = exchange_with({big});
  // pages[1] is page 2, widened so that the input slice fits inside its page.
  exchange.pages[1].size = 0xA0000;
  const CallOperation ops[] = {{"big", HostOperation::Copy}};
  auto& app = bench.install(exchange, ops);
  auto session = bench.started(exchange);
  const auto out = session.invoke("big", pattern(0xA0000));
  ASSERT_TRUE(out);
  // Every output byte is poison: the application acknowledged the phase but did not run the copy.
  EXPECT_EQ(*out, std::vector<std::uint8_t>(8, 0xA5));
  EXPECT_EQ(app.calls_completed(), 0u);
  EXPECT_EQ(bench.violations(), std::vector<std::string>{});
}

TEST(Application, HaltsOnAnAcknowledgementBeforeTheCommandWord) {
  HostBench bench;
  const CallOperation ops[] = {{"sum", HostOperation::WordSum}};
  const auto exchange = exchange_with({plain_sum(2)});
  bench.install(exchange, ops);
  auto session = bench.started(exchange);
  // The same command twice in a row is two calls, not a deviation.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(session.invoke("sum", pattern(16)));
  EXPECT_EQ(bench.violations(), std::vector<std::string>{});

  // An acknowledgement with no new command word makes the application halt, so the wait below
  // never sees the mark cleared.
  ASSERT_TRUE(session.acknowledge_device());
  const auto r = bench.device->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 1");
  EXPECT_EQ(bench.violations(),
            std::vector<std::string>{"command-word: a call was acknowledged before its command word: the command page "
                                     "still holds 0xffffffde, the word left when the last command was taken"});
}

TEST(Application, HaltsWhenAPageItNeedsIsNotRegistered) {
  HostBench bench;
  const CallOperation ops[] = {{"sum", HostOperation::WordSum}};
  HostExchange exchange = exchange_with({plain_sum(2)});
  bench.install(exchange, ops);
  // Changed after install, so the application still expects page 2 while the host attaches only
  // pages 1 and 3.
  exchange.attach_order = {1, 3};  // the host leaves out the output page
  auto session = bench.session(exchange);
  // Start-up fails on the mark wait because the halted application never clears the mark.
  const auto r = session.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device timeout: HSP register 0x3030: expected 0, observed 1");
  EXPECT_EQ(bench.violations(), std::vector<std::string>{"host-page: host page 2 is not registered"});
}

TEST(Application, HaltsOnADeviceMarkBeforeTheHostAnnouncedItself) {
  HostBench bench;
  bench.install(exchange_with({}), {}, false);
  // A device mark written straight away, before any session was started.
  ASSERT_TRUE(bench.device->write_sync_mark(contract::kDeviceMarkRegister, 1));
  EXPECT_EQ(bench.violations(),
            std::vector<std::string>{"unexpected-mark: device mark 1 before the host announced its session on 0x302c"});
}

// Every operation, plain and streaming, in one session: the outputs are
// what the operation gives, computed here independently.
TEST(EndToEnd, EveryOperationPlainAndStreaming) {
  // result_size 0 means the output is as long as the input.
  struct Op {
    const char* name;
    HostOperation operation;
    std::uint32_t key;
    std::size_t result_size;  // 0: the input's size
  };
  // Five operations, each installed once as a plain call and once as a streaming call, ten calls
  // in all.
  const Op operations[] = {{"copy", HostOperation::Copy, 0, 0},
                           {"byte-reverse", HostOperation::ByteReverse, 0, 0},
                           {"xor", HostOperation::Xor, 0xDEADBEEF, 0},
                           {"word-sum", HostOperation::WordSum, 0, 4},
                           {"sha256", HostOperation::Sha256, 0, 32}};
  constexpr std::size_t kInput = 1000;
  std::vector<HostCall> calls;
  std::vector<CallOperation> ops;
  // Each call gets its own command, counting up from 0x100.
  std::uint32_t command = 0x100;
  for (const auto& op : operations) {
    // Copy, byte-reverse and xor give 1000 bytes; word-sum gives 4 and sha256 gives 32.
    const std::size_t out = op.result_size ? op.result_size : kInput;
    // Plain: two input slices in page 1, the output in page 2.
    calls.push_back(HostCall{.name = std::string("plain-") + op.name,
                             .command = command++,
                             .phases = 3,
                             .inputs = {{1, 64, 0, 600}, {1, 2048, 600, 400}},
                             .outputs = {{2, 0, 0, out}}});
    // Streaming: 500-byte batches through the same page bytes of page 4.
    HostCall streaming{.name = std::string("stream-") + op.name,
                       .command = command++,
                       .phases = 9,
                       .inputs = {{4, 0, 0, 250}, {4, 250, 250, 250}, {4, 0, 500, 250}, {4, 250, 750, 250}},
                       .input_batch_ends = {2, 4}};
    // The four 250-byte input slices alternate between the two halves of page 4. input_batch_ends
    // groups slices 0..1 and 2..3 into two batches that each fill the page. A full-length output
    // is streamed back in two 500-byte batches over the same bytes, while a short result takes one
    // slice at the start of the page.
    if (out == kInput) {
      streaming.outputs = {{4, 0, 0, 500}, {4, 0, 500, 500}};
    } else {
      streaming.outputs = {{4, 0, 0, out}};
    }
    calls.push_back(streaming);
    ops.push_back({std::string("plain-") + op.name, op.operation, op.key});
    ops.push_back({std::string("stream-") + op.name, op.operation, op.key});
  }
  HostExchange exchange = exchange_with(calls);
  // Page 4 is exactly 500 bytes, one batch, and is attached after pages 1 to 3.
  exchange.pages.push_back({4, 500});
  exchange.attach_order.push_back(4);

  HostBench bench;
  auto& app = bench.install(exchange, ops);
  auto session = bench.started(exchange);
  const auto input = pattern(kInput, 42);
  for (const auto& op : operations) {
    std::vector<std::uint8_t> expected;
    switch (op.operation) {
      case HostOperation::Copy: expected = input; break;
      case HostOperation::ByteReverse: expected = reversed(input); break;
      case HostOperation::Xor:
        expected = input;
        for (std::size_t i = 0; i < expected.size(); ++i)
          expected[i] ^= static_cast<std::uint8_t>(op.key >> (8 * (i % 4)));
        break;
      case HostOperation::WordSum: expected = word_sum(input); break;
      case HostOperation::Sha256: {
        // The digest comes from the test's own sha256, independent of the application.
        const auto d = sha256(input);
        expected.assign(d.begin(), d.end());
        break;
      }
    }
    for (const char* way : {"plain-", "stream-"}) {
      const std::string name = std::string(way) + op.name;
      // The reuse test must single out exactly the stream- calls, so invoke takes the plain way
      // for one call of each pair and the streaming way for the other.
      ASSERT_EQ(driver::host_call_reuses_storage(*std::find_if(exchange.calls.begin(), exchange.calls.end(),
                                                               [&](const HostCall& c) { return c.name == name; })),
                std::string(way) == "stream-");
      const auto out = session.invoke(name, input);
      ASSERT_TRUE(out) << name << ": " << out.error().message();
      EXPECT_EQ(*out, expected) << name;
    }
  }
  // Five operations run both ways: ten calls the application completed.
  EXPECT_EQ(app.calls_completed(), 10u);
  EXPECT_EQ(bench.violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zyr::test
