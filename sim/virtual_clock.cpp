// Virtual time: see virtual_clock.hpp.
#include "sim/virtual_clock.hpp"

#include <algorithm>
#include <utility>

namespace zyr::sim {
namespace {

// Clamps at nanoseconds::max() instead of overflowing; only a positive `b` can overflow upward.
std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  if (b > std::chrono::nanoseconds::zero() && a > std::chrono::nanoseconds::max() - b) {
    return std::chrono::nanoseconds::max();
  }
  return a + b;
}

}  // namespace

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  const auto target = saturating_add(now_, std::max(duration, std::chrono::nanoseconds::zero()));
  // begin() is read again on every pass, so an action that schedules another action due by
  // `target` sees it run in this same advance. A multimap puts equal keys after existing ones,
  // which keeps schedule order.
  while (!queue_.empty() && queue_.begin()->first <= target) {
    auto node = queue_.extract(queue_.begin());
    // Sets now() to each action's due time while it runs, and never moves it backward.
    if (node.key() > now_) now_ = node.key();
    node.mapped()();
  }
  // Time reaches `target` even when no action was due.
  now_ = target;
}

void VirtualClock::schedule_after(std::chrono::nanoseconds delay, Action action) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    action();
    return;
  }
  queue_.emplace(saturating_add(now_, delay), std::move(action));
}

}  // namespace zyr::sim
