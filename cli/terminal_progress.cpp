// The terminal progress line (terminal_progress.hpp).
#include "terminal_progress.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zyr::cli {
namespace {

// Back to the start of the line; erase from the cursor to the end of the line.
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseToEnd = "\x1b[K";

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a progress line is not worth an error
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Only a whole unsigned decimal counts. "250" gives 250 ms, while an empty value, "250ms", "+5" or
// a number past unsigned's range falls back to kDefaultDelay.
std::chrono::milliseconds delay_from_environment() {
  const char* text = std::getenv("ZYR_PROGRESS_DELAY_MS");
  if (text == nullptr) return TerminalProgress::kDefaultDelay;
  unsigned ms = 0;
  const char* end = text + std::strlen(text);
  const auto [last, ec] = std::from_chars(text, end, ms);
  if (ec != std::errc() || last != end || last == text) return TerminalProgress::kDefaultDelay;
  return std::chrono::milliseconds(ms);
}

}  // namespace

TerminalProgress::TerminalProgress(Write write, Clock clock, std::chrono::milliseconds delay)
    : write_(std::move(write)), clock_(std::move(clock)), delay_(delay) {}

// The delay is read from the environment once, here, not on each update.
std::unique_ptr<TerminalProgress> TerminalProgress::for_standard_error() {
  return std::make_unique<TerminalProgress>(write_standard_error, std::chrono::steady_clock::now,
                                            delay_from_environment());
}

void TerminalProgress::update(std::string_view what, std::uint64_t done, std::uint64_t total) {
  const auto now = clock_();
  // The first update after construction or finish() starts the clock for the delay. Example with a
  // delay of 1000 ms: an update at 0 sets started_, one at 400 ms is silent, 1000 ms draws, 1050
  // ms is skipped (under kRedrawInterval), and 1100 ms redraws.
  if (!running_) {
    running_ = true;
    started_ = now;
  }
  if (now - started_ < delay_) return;
  if (drawn_ && now - last_draw_ < kRedrawInterval) return;
  std::string line(kLineStart);
  // The percentage uses integer division: done 3, total 8 shows 37%. A total of 0 drops the
  // fraction and avoids dividing by zero.
  if (total != 0) {
    fmt::format_to(std::back_inserter(line), "{} {}/{} ({}%)", what, done, total, done * 100 / total);
  } else {
    fmt::format_to(std::back_inserter(line), "{} {}", what, done);
  }
  line += kEraseToEnd;
  write_(line);
  drawn_ = true;
  last_draw_ = now;
}

// Clearing running_ makes the next task wait out the delay afresh. interrupt() keeps it, so a
// later update past the delay draws at once.
void TerminalProgress::finish() {
  erase();
  running_ = false;
}

void TerminalProgress::interrupt() { erase(); }

void TerminalProgress::erase() {
  if (!drawn_) return;
  write_(std::string(kLineStart) + std::string(kEraseToEnd));
  drawn_ = false;
}

}  // namespace zyr::cli
