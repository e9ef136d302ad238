// HostBuffer, BufferAttachment, ExchangeBufferGuard and the xb helpers on
// the simulated device: the exact register sequences, and release on every
// path.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "driver/device/host_buffer.hpp"
#include "driver/loading/exchange_buffer.hpp"

#include "loader_fixture.hpp"

namespace zyr::test {
namespace {

// A zero-byte request is refused by the mapping itself and reported as an Io error carrying the OS
// text and errno 22 (EINVAL).
TEST(HostBuffer, SizeZeroFailsInTheMapping) {
  auto buffer = driver::HostBuffer::create(0);
  ASSERT_FALSE(buffer);
  EXPECT_EQ(buffer.error().kind(), driver::DriverError::Kind::Io);
  EXPECT_EQ(buffer.error().message(), "allocate pinned host buffer: Invalid argument (os error 22)");
}

TEST(HostBuffer, TransportSizedBufferIsZeroAndPageAligned) {
  // A fresh buffer of this size must start on a 4096-byte boundary and read back as all zero
  // bytes.
  auto buffer = driver::HostBuffer::create(0x2842000);
  ASSERT_TRUE(buffer) << outcome(buffer);
  EXPECT_EQ(buffer->size(), 0x2842000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 4096, 0u);
  const auto bytes = buffer->bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(BufferAttachment, RegistersUntilReleasedAndMovesOwnership) {
  Sim sim;
  auto buffer = driver::HostBuffer::create(8192);
  ASSERT_TRUE(buffer);
  {
    // Slot 3 is attached with the buffer's own address, so the simulator's host memory 3 is the
    // same 8192 bytes at the same pointer.
    auto attachment = driver::BufferAttachment::create(*sim.device, 3, buffer->data(), buffer->size());
    ASSERT_TRUE(attachment) << outcome(attachment);
    ASSERT_EQ(sim.model().host_memory(3).size(), 8192u);
    EXPECT_EQ(static_cast<void*>(sim.model().host_memory(3).data()), static_cast<void*>(buffer->data()));
    auto moved = std::move(*attachment);  // only the new owner detaches
    // After the move the slot is still attached, so moving did not detach.
    EXPECT_TRUE(sim.model().host_memory(3).size() == 8192u);
  }
  // Leaving the scope destroys both the moved-from and moved-to attachments; the slot table ends
  // empty with detach-buffer as the last request.
  EXPECT_TRUE(sim.model().driver().slots().empty());
  EXPECT_EQ(sim.events().request_names().back(), "detach-buffer");
}

TEST(BufferAttachment, FailedAttachLeavesNothingToDetach) {
  // The simulator is told to fail attach-buffer with EBUSY; events are cleared after the buffer
  // exists so only the requests from create are recorded.
  Sim sim("sim:fail=attach-buffer:EBUSY");
  auto buffer = driver::HostBuffer::create(4096);
  ASSERT_TRUE(buffer);
  sim.events().clear();
  {
    auto attachment = driver::BufferAttachment::create(*sim.device, 0, buffer->data(), buffer->size());
    ASSERT_FALSE(attachment);
    EXPECT_EQ(attachment.error().message(), "attach host buffer: Device or resource busy (os error 16)");
  }
  // The one failed attach is the only request: no detach-buffer follows the failure.
  EXPECT_EQ(sim.events().request_names(), std::vector<std::string>{"attach-buffer"});
}

TEST(ExchangeBuffers, RegisterOffsetsAndControlWords) {
  // The 16 control registers sit in two banks of eight, 0x400 apart: 0x5404 to 0x7004 and 0x1B804
  // to 0x1D404.
  EXPECT_EQ(contract::xb::address(0), 0x5404u);
  EXPECT_EQ(contract::xb::address(7), 0x7004u);
  EXPECT_EQ(contract::xb::address(8), 0x1B804u);
  EXPECT_EQ(contract::xb::address(15), 0x1D404u);
  EXPECT_EQ(contract::xb::control(0), 0x2u);
  EXPECT_EQ(contract::xb::control(1), 0x20820Au);
  EXPECT_EQ(contract::xb::control(63), 0x7FFFFFAu);
  EXPECT_EQ(contract::xb::control(64), 0x2u);  // only the low six bits count
  // The simulated device agrees on where the registers are.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(contract::xb::address(i), sim::ExchangeBuffers::control_register(i));
}

TEST(ExchangeBuffers, GuardHoldsRestoresAndRestoresAgainOnRelease) {
  Sim sim;
  // The CCSR at 0x2000 starts as all ones so the bits the guard clears stand out in the logged
  // write.
  sim.model().registers().poke(0x2000, 0xFFFFFFFF);
  sim.events().clear();
  std::vector<std::string> expected;
  {
    auto guard = driver::ExchangeBufferGuard::create(*sim.device);
    ASSERT_TRUE(guard) << outcome(guard);
    expected.push_back("read 0x2000 0xffffffff");
    for (std::uint32_t i = 0; i < 16; ++i) {
      expected.push_back(fmt::format("write 0x{:x} 0x7fffffa", contract::xb::address(i)));
    }
    // 0xFFFFFFFF becomes 0xFFFFFBFD: the guard clears bits 1 and 10 (mask 0x402) and then reads
    // the CCSR back.
    expected.push_back("write 0x2000 0xfffffbfd");
    expected.push_back("read 0x2000 0xfffffbfd");
    EXPECT_EQ(sim.events().register_accesses(), expected);
    EXPECT_FALSE(sim.model().exchange_buffers().held_for_loading());  // 0–7 still held

    ASSERT_TRUE(guard->restore_primary());
    // These eight writes of control(0) are only compared with the log at the next full check,
    // after restore_all.
    for (std::uint32_t i = 0; i < 8; ++i) expected.push_back(fmt::format("write 0x{:x} 0x2", contract::xb::address(i)));
    EXPECT_TRUE(sim.model().exchange_buffers().held_for_loading());

    ASSERT_TRUE(guard->restore_all());
    for (std::uint32_t i = 0; i < 16; ++i) {
      // restore_all writes control(0) to registers 0 to 7 and control(1) to 8 to 15, then writes
      // the saved CCSR and reads it back: 18 accesses.
      expected.push_back(fmt::format("write 0x{:x} 0x{:x}", contract::xb::address(i), i < 8 ? 0x2 : 0x20820A));
    }
    expected.push_back("write 0x2000 0xffffffff");
    expected.push_back("read 0x2000 0xffffffff");
    EXPECT_EQ(sim.events().register_accesses(), expected);
    EXPECT_TRUE(sim.model().exchange_buffers().restored());
  }
  // Release restores all again: the same 18 accesses once more.
  const auto accesses = sim.events().register_accesses();
  ASSERT_EQ(accesses.size(), expected.size() + 18);
  EXPECT_TRUE(std::equal(accesses.end() - 18, accesses.end(), expected.end() - 18));
}

TEST(ExchangeBuffers, ReleasingAnUnrestoredGuardPutsEverythingBack) {
  Sim sim;
  {
    auto guard = driver::ExchangeBufferGuard::create(*sim.device);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(sim.model().exchange_buffers().restored());
  }
  EXPECT_TRUE(sim.model().exchange_buffers().restored());
  // With no restore called, release alone returns the CCSR to the simulator's initial value.
  EXPECT_EQ(sim.model().registers().peek(0x2000), sim::ExchangeBuffers::kInitialCcsr);
}

}  // namespace
}  // namespace zyr::test
