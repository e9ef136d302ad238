// Progress of long work, for whoever can see it.
//
// Libraries count what they have done through a progress::Task ("verifying
// package blobs", 12 of 64); the program decides whether anyone watches by
// installing a Sink. zyr-cli installs a terminal renderer only when
// standard error is a terminal; without a sink (the default, and every
// library test) a task costs one pointer load and a branch per step, and
// nothing is printed. Progress never touches standard output or the log
// records; the logger calls progress::interrupt() before it writes a
// record, so that a drawn progress line can be taken off the terminal
// first.
#pragma once

#include <cstdint>
#include <string_view>

namespace zyr::progress {

class Sink {
 public:
  virtual ~Sink() = default;
  // `done` of `total` units of the work named `what` (a literal that
  // outlives the task).
  virtual void update(std::string_view what, std::uint64_t done, std::uint64_t total) = 0;
  // The work ended, successfully or not.
  virtual void finish() = 0;
  // Something else is about to write to the terminal.
  virtual void interrupt() = 0;
};

namespace detail {
inline Sink* installed_sink = nullptr;
}  // namespace detail

// Installs `sink` for the whole process (null: none). The sink must outlive
// every task started while it is installed.
inline void install(Sink* sink) noexcept { detail::installed_sink = sink; }

// Called by writers of the terminal (the logger) before they write.
inline void interrupt() {
  if (detail::installed_sink != nullptr) detail::installed_sink->interrupt();
}

// One piece of long work with a known number of units; tasks run one after
// the other, never nested.
class Task {
 public:
  Task(std::string_view what, std::uint64_t total) noexcept
      : sink_(detail::installed_sink), what_(what), total_(total) {}
  ~Task() { end(); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  void advance(std::uint64_t units = 1) {
    done_ += units;
    if (sink_ != nullptr) sink_->update(what_, done_, total_);
  }

  // Ends the task before it goes away, e.g. before the report that follows
  // the work is printed; later calls do nothing.
  void end() {
    if (sink_ != nullptr) sink_->finish();
    sink_ = nullptr;
  }

 private:
  Sink* sink_;
  std::string_view what_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

}  // namespace zyr::progress
