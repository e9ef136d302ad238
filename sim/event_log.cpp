// The event log: plain storage plus a few views that tests use often.
#include "sim/event_log.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sim/operations.hpp"

namespace zyr::sim {

// Copies of the matching events in log order; empty when none match.
std::vector<Event> EventLog::of_kind(EventKind kind) const {
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::size_t EventLog::count(EventKind kind) const noexcept {
  // Counts in place, without copying events.
  return static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [kind](const Event& e) { return e.kind == kind; }));
}

std::vector<std::string> EventLog::request_names() const {
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // Only Ioctl events contribute; the code is turned into a name by request_name.
    if (e.kind == EventKind::Ioctl) out.emplace_back(request_name(e.code));
  }
  return out;
}

std::vector<std::string> EventLog::register_accesses() const {
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // Reads and writes keep their order and use describe's format; a write of 5 at offset 0x10
    // becomes "write 0x10 0x5".
    if (e.kind == EventKind::Read || e.kind == EventKind::Write) out.push_back(describe(e));
  }
  return out;
}

std::chrono::nanoseconds EventLog::last_wait() const noexcept {
  // Scans back for the last Clock event; i ends one past it, and 0 means the log has no clock
  // reading.
  std::size_t i = events_.size();
  while (i > 0 && events_[i - 1].kind != EventKind::Clock) --i;
  if (i == 0) return {};
  const auto last = events_[i - 1].time;
  // Back to the wait's deadline: the clock reading straight before its
  // first register read (every later one is followed by a sleep, or ends
  // the wait).
  for (std::size_t j = i; j > 0; --j) {
    // The walk stays inside the wait's own clock, sleep and read events; any other kind ends it
    // with a zero result.
    const Event& e = events_[j - 1];
    if (e.kind != EventKind::Clock && e.kind != EventKind::Sleep && e.kind != EventKind::Read) break;
    // Only the deadline reading is followed straight by a Read. For clock 100 ns, read, clock 200
    // ns, sleep, read, clock 350 ns, the walk passes 350 and 200 and stops at 100, giving 250 ns.
    if (e.kind == EventKind::Clock && j < events_.size() && events_[j].kind == EventKind::Read) return last - e.time;
  }
  return {};
}

std::string describe(const Event& e) {
  switch (e.kind) {
    case EventKind::Open: return fmt::format("open -> {} (errno {})", e.result, e.error);
    case EventKind::Map: return fmt::format("map -> {} (errno {})", e.result, e.error);
    case EventKind::Ioctl:
      return fmt::format("ioctl {} 0x{:x} -> {} (errno {})", request_name(e.code), e.value, e.result, e.error);
    case EventKind::Read: return fmt::format("read 0x{:x} 0x{:x}", e.code, e.value);
    case EventKind::Write: return fmt::format("write 0x{:x} 0x{:x}", e.code, e.value);
    case EventKind::Clock: return fmt::format("clock {}ns", e.value);
    case EventKind::Sleep: return fmt::format("sleep {}ns", e.value);
    case EventKind::Unmap: return "unmap";
    case EventKind::Close: return "close";
    case EventKind::Violation: return fmt::format("violation {} 0x{:x}", e.code, e.value);
    case EventKind::DeviceRead: return fmt::format("device read page {} +0x{:x} {} bytes", e.code, e.value, e.length);
    case EventKind::DeviceWrite: return fmt::format("device write page {} +0x{:x} {} bytes", e.code, e.value, e.length);
    case EventKind::Fence: return "fence";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

}  // namespace zyr::sim
