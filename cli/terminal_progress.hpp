// The progress line of zyr-cli on a terminal: the progress::Sink that
// main() installs when standard error is a terminal, and only then.
//
// Nothing is drawn until a task has run for `delay` (a second by default),
// so quick work stays silent. After that the line "WHAT DONE/TOTAL (P%)" is
// drawn after a carriage return and followed by erase-to-end-of-line,
// redrawn at most every 100 ms, and erased when the task ends or a log
// record is about to be written. Nothing else is written, so standard
// output, the log records and the exit status are the same with it or
// without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "support/progress.hpp"

namespace zyr::cli {

class TerminalProgress final : public progress::Sink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Write = std::function<void(std::string_view)>;

  static constexpr std::chrono::milliseconds kDefaultDelay{1000};
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  TerminalProgress(Write write, Clock clock, std::chrono::milliseconds delay);

  // Draws on file descriptor 2 with the steady clock; the delay comes from
  // ZYR_PROGRESS_DELAY_MS (milliseconds, decimal) or is kDefaultDelay.
  static std::unique_ptr<TerminalProgress> for_standard_error();

  void update(std::string_view what, std::uint64_t done, std::uint64_t total) override;
  void finish() override;
  void interrupt() override;

 private:
  void erase();

  Write write_;
  Clock clock_;
  std::chrono::milliseconds delay_;
  bool running_ = false;  // a task has reported since the last finish()
  bool drawn_ = false;    // the line is on the terminal
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zyr::cli
