// The record of everything the host did to the simulated device: every node
// operation, ioctl, register access, fence, clock reading and sleep, in order, with
// the virtual time at which it happened; and of what the device did to
// registered host memory (the application's reads and writes of the host
// pages), so that tests can see both sides of an exchange in one order.
// Tests assert on it; describe() renders one event as a line for failure
// messages and debugging.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyr::sim {

enum class EventKind : std::uint8_t {
  Open,   // result: descriptor or -1
  Map,    // result: 0 or -1
  Ioctl,  // code: request; value: the argument (integer or address)
  Read,   // code: register offset; value: the value read
  Write,  // code: register offset; value: the value written
  Clock,  // value: the time read (ns)
  Sleep,  // value: the requested duration (ns)
  Unmap,
  Close,
  Violation,    // the host broke the node's rules; code: what (see Violation)
  DeviceRead,   // the device read host memory; code: slot; value: offset in the slot; length: bytes
  DeviceWrite,  // the device wrote host memory; code, value, length as DeviceRead
  Fence,        // the host fenced its memory accesses (Backend::fence)
};

// What a Violation event reports.
enum class Violation : std::uint8_t {
  AccessUnmapped,  // register access without a live mapping of this window
  BadOffset,       // register access outside the window or misaligned
  BadUnmap,        // unmap of something that is not the window
  BadClose,        // close of a descriptor that is not open
  SecondOpen,      // open while the node is already open
};

struct Event {
  EventKind kind;
  std::uint64_t code = 0;
  std::uint64_t value = 0;
  int result = 0;
  int error = 0;  // errno set with a failed open, map or ioctl
  std::chrono::nanoseconds time{};
  std::uint64_t length = 0;  // DeviceRead, DeviceWrite: bytes moved
};

class EventLog {
 public:
  void record(const Event& event) { events_.push_back(event); }
  void clear() noexcept { events_.clear(); }

  const std::vector<Event>& all() const noexcept { return events_; }
  std::vector<Event> of_kind(EventKind kind) const;
  std::size_t count(EventKind kind) const noexcept;
  // The names of the ioctl requests issued, in order ("stop-monitoring", ...).
  std::vector<std::string> request_names() const;
  // Register accesses as text lines ("write 0x{offset:x} 0x{value:x}", "read ...").
  std::vector<std::string> register_accesses() const;
  // The virtual time the last polling wait took: from the clock reading
  // that set its deadline to its last clock reading (a wait reads the clock
  // for its deadline just before its first register read, and again after
  // every read that did not find what it waits for).
  std::chrono::nanoseconds last_wait() const noexcept;

 private:
  std::vector<Event> events_;
};

std::string describe(const Event& event);

}  // namespace zyr::sim
