// The stop requests as signals bring them: the first Ctrl-C (or SIGTERM)
// lets the boards finish, the second interrupts them; a hang-up asks as
// the first does and never more.
#include "platform/stop_requests.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace flashdesk {
namespace {

// The stages asked for, in order, waited for with a deadline.
class Requests {
 public:
  void Add(StopStage stage) {
    {
      std::lock_guard lock(mutex_);
      stages_.push_back(stage);
    }
    changed_.notify_all();
  }
  std::vector<StopStage> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stages_.size() >= count; });
    return stages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StopStage> stages_;
};

TEST(StopRequests, AHangUpAsksAsTheFirstCtrlCDoes) {
  constexpr StopStage kFinish = StopStage::Finishing;
  constexpr StopStage kInterrupt = StopStage::Interrupting;
  const struct {
    const char* name;
    std::vector<int> signals;
    std::vector<StopStage> stages;
  } cases[] = {
      {"Ctrl-C twice", {SIGINT, SIGINT}, {kFinish, kInterrupt}},
      {"SIGTERM, then Ctrl-C", {SIGTERM, SIGINT}, {kFinish, kInterrupt}},
      {"a hang-up, twice", {SIGHUP, SIGHUP}, {kFinish, kFinish}},
      {"a hang-up, then Ctrl-C", {SIGHUP, SIGINT}, {kFinish, kInterrupt}},
      {"Ctrl-C, then a hang-up", {SIGINT, SIGHUP}, {kFinish, kFinish}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Requests seen;
    const StopRequests requests([&](StopStage stage) { seen.Add(stage); });
    for (size_t i = 0; i < c.signals.size(); ++i) {
      ASSERT_EQ(::kill(::getpid(), c.signals[i]), 0);
      // One at a time: two of a kind pending at once would be one.
      ASSERT_EQ(seen.WaitFor(i + 1).size(), i + 1);
    }
    EXPECT_EQ(seen.WaitFor(c.stages.size()), c.stages);
  }
}

}  // namespace
}  // namespace flashdesk
