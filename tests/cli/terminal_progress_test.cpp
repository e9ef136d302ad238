// The terminal progress line on a fake clock and a recording terminal: when
// it draws, what it draws, and that it always leaves the line clean.
#include "terminal_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zyr::cli {
namespace {

using std::chrono::milliseconds;

struct Terminal {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> writes;
  TerminalProgress progress{[this](std::string_view text) { writes.emplace_back(text); }, [this] { return now; },
                            milliseconds(1000)};

  void at(int ms) { now = std::chrono::steady_clock::time_point{} + milliseconds(ms); }
};

const std::string kErase = "\r\x1b[K";

TEST(TerminalProgress, SilentUntilTheDelayThenRateLimited) {
  Terminal t;
  const struct {
    int ms;
    std::uint64_t done;
    const char* drawn;  // null: nothing written
  } steps[] = {
      {0, 1, nullptr},    // the task starts: nothing for a second
      {999, 2, nullptr},  //
      {1000, 3, "\rloading tiles 3/64 (4%)\x1b[K"},
      {1050, 4, nullptr},  // within 100 ms of the last line
      {1100, 5, "\rloading tiles 5/64 (7%)\x1b[K"},
      {5000, 64, "\rloading tiles 64/64 (100%)\x1b[K"},
  };
  for (const auto& s : steps) {
    t.writes.clear();
    t.at(s.ms);
    t.progress.update("loading tiles", s.done, 64);
    EXPECT_EQ(t.writes, s.drawn ? std::vector<std::string>{s.drawn} : std::vector<std::string>{}) << s.ms;
  }
  t.writes.clear();
  t.progress.finish();
  EXPECT_EQ(t.writes, std::vector<std::string>{kErase});
}

TEST(TerminalProgress, QuickTaskLeavesNothingAndTheNextTaskWaitsAgain) {
  Terminal t;
  t.at(0);
  t.progress.update("verifying package blobs", 1, 2);
  t.at(500);
  t.progress.update("verifying package blobs", 2, 2);
  t.progress.finish();
  t.at(1500);  // a second after the first task began, but the next just started
  t.progress.update("loading tiles", 64, 128);
  t.progress.interrupt();
  t.progress.finish();
  EXPECT_EQ(t.writes, std::vector<std::string>{});
}

TEST(TerminalProgress, InterruptErasesADrawnLineOnce) {
  Terminal t;
  t.at(0);
  t.progress.update("running host calls", 0, 0);
  t.at(2000);
  t.progress.update("running host calls", 7, 0);  // unknown total: the count alone
  t.progress.interrupt();
  t.progress.interrupt();
  t.at(2200);
  t.progress.update("running host calls", 8, 0);
  t.progress.finish();
  t.progress.finish();
  EXPECT_EQ(t.writes,
            (std::vector<std::string>{"\rrunning host calls 7\x1b[K", kErase, "\rrunning host calls 8\x1b[K", kErase}));
}

}  // namespace
}  // namespace zyr::cli
