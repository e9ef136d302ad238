// progress::Task: counts reach the installed sink, each task ends with one
// finish, and without a sink nothing is called.
#include "support/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyr::progress {
namespace {

// Records every sink call as a string so the whole sequence, interrupts included, can be compared
// at once.
struct RecordingSink final : Sink {
  std::vector<std::string> events;
  void update(std::string_view what, std::uint64_t done, std::uint64_t total) override {
    events.push_back(std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  void finish() override { events.push_back("finish"); }
  void interrupt() override { events.push_back("interrupt"); }
};

// The expected trace shows that interrupt() reaches the installed sink between two advances. It
// also shows that end() sends finish once, and that after install(nullptr) neither the quiet task
// nor interrupt() produces any event.
TEST(Progress, TaskCountsReachTheSinkInstalledWhenItBegan) {
  RecordingSink sink;
  install(&sink);
  {
    Task task("loading tiles", 128);
    task.advance(64);
    interrupt();
    task.advance(64);
  }
  {
    Task ended("running host calls", 2);
    ended.advance();
    ended.end();
    // An advance after end() reports nothing, and the task's destructor adds no second finish.
    ended.advance();
  }
  install(nullptr);
  {
    Task quiet("verifying package blobs", 3);
    quiet.advance();
    interrupt();
  }
  EXPECT_EQ(sink.events, (std::vector<std::string>{"loading tiles 64/128", "interrupt", "loading tiles 128/128",
                                                   "finish", "running host calls 1/2", "finish"}));
}

}  // namespace
}  // namespace zyr::progress
