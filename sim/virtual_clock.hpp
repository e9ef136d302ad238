// The simulated device's clock: virtual time that moves only when the host
// sleeps between two polls, so a 10-second time-out completes at once and
// every run is deterministic.
//
// Device components schedule actions (an acknowledgement, the end of an
// autoloader command) at a later virtual time; advancing the clock runs the
// actions that fall due, in time order, and actions scheduled for the same
// instant in the order they were scheduled. An action may schedule more.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

namespace zyr::sim {

class VirtualClock {
 public:
  using Action = std::function<void()>;

  std::chrono::nanoseconds now() const noexcept { return now_; }

  // Moves time forward by `duration`, running every action due by then.
  void advance(std::chrono::nanoseconds duration);

  // Runs `action` once `delay` has passed; at once when `delay` is not positive.
  void schedule_after(std::chrono::nanoseconds delay, Action action);

  std::size_t pending() const noexcept { return queue_.size(); }

 private:
  // Starts away from 0 so that no deadline arithmetic sits at the edge.
  std::chrono::nanoseconds now_ = std::chrono::seconds(1);
  std::multimap<std::chrono::nanoseconds, Action> queue_;
};

}  // namespace zyr::sim
