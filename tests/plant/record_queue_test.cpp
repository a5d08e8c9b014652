// The production log as the queue of rows for the plant's database: sent in
// the log's order from its mark on, kept while the database refuses, sent
// when it is back, never sent past a line that failed.
#include "production/record_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "production/attempt_row.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

// A database stand-in: takes rows while it is up, and says when it took one.
class FakeDatabase {
 public:
  bool Send(const nlohmann::json& record, std::string& failure) {
    std::lock_guard lock(mutex_);
    if (!up_) {
      failure = "the database is down";
      return false;
    }
    ids_.push_back(record[kAttemptIdKey].get<std::string>());
    changed_.notify_all();
    return true;
  }
  void SetUp(bool up) {
    std::lock_guard lock(mutex_);
    up_ = up;
  }
  // Waits (with a deadline) until `count` rows arrived; returns them.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ids_.size() >= count; });
    return ids_;
  }
  RecordQueue::Sender Sender() {
    return [this](const nlohmann::json& record, std::string& failure) {
      return Send(record, failure);
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool up_ = true;
  std::vector<std::string> ids_;
};

std::string Line(const std::string& id) {
  return R"({"id":")" + id +
         R"(","port":"p","board":1,"result":"passed"})"
         "\n";
}

TEST(RecordQueue, SendsTheLinesPastItsMarkInOrderAndOnlyOnce) {
  TempFolder folder;
  const std::string log = folder.Write("production.log", Line("a") + Line("b"));
  FakeDatabase database;
  {
    RecordQueue queue(log, database.Sender(), nullptr);
    EXPECT_EQ(queue.SendQueued(), 0u);
  }
  EXPECT_EQ(database.WaitFor(2), (std::vector<std::string>{"a", "b"}));
  // Appended later, and sent by the thread once woken.
  std::ofstream(log, std::ios::app) << Line("c")
                                    << R"({"port":"no id"})"
                                       "\n"
                                    << "not json\n";
  {
    RecordQueue queue(log, database.Sender(), nullptr);
    queue.Start();
    queue.Wake();
    EXPECT_EQ(database.WaitFor(3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.Finish(), 0u);
  }
  EXPECT_EQ(TempFolder::Read(log + kSentMarkSuffix),
            std::to_string(TempFolder::Read(log).size()) + "\n");
}

TEST(RecordQueue, KeepsRowsTheDatabaseRefusesAndSendsThemFirstWhenItIsBack) {
  TempFolder folder;
  const std::string log = folder.Write("production.log", Line("a"));
  FakeDatabase database;
  database.SetUp(false);
  std::mutex mutex;
  std::vector<RecordQueue::State> states;
  RecordQueue queue(log, database.Sender(), [&](const RecordQueue::State& state) {
    std::lock_guard lock(mutex);
    states.push_back(state);
  });
  EXPECT_EQ(queue.SendQueued(), 1u);
  std::ofstream(log, std::ios::app) << Line("b");
  EXPECT_EQ(queue.SendQueued(), 2u);
  database.SetUp(true);
  queue.Start();
  queue.Wake();
  EXPECT_EQ(database.WaitFor(2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(queue.Finish(), 0u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(states.size(), 2u);  // once waiting, once back
  EXPECT_TRUE(states[0].waiting);
  EXPECT_EQ(states[0].queued, 1u);
  EXPECT_EQ(states[0].why, "the database is down");
  EXPECT_FALSE(states[1].waiting);
}

// A mark that is no regular file counts as none: a named pipe used to hold
// the station's start up for ever, and a folder ended the station. A pipe
// whose read does not return within seconds is opened from here, so that a
// read still waiting on it fails the test instead of holding it up.
TEST(RecordQueue, AMarkThatDoesNotFitTheLogSendsItAllAgainAndAHalfLineWaits) {
  enum class Mark { File, NamedPipe, Folder };
  struct Case {
    const char* name;
    std::string mark;
    Mark kind = Mark::File;
  };
  const Case cases[] = {{"past the end", "9999\n"},
                        {"inside a line", "5\n"},
                        {"torn", "\n"},
                        {"missing", ""},
                        {"a named pipe", "", Mark::NamedPipe},
                        {"a folder", "", Mark::Folder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The last line is still being written: it has no line end yet.
    const std::string log = folder.Write("production.log", Line("a") + R"({"id":"b")");
    const std::string mark = log + kSentMarkSuffix;
    if (!c.mark.empty()) folder.Write("production.log.sent", c.mark);
    if (c.kind == Mark::NamedPipe) {
      ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
    }
    if (c.kind == Mark::Folder) std::filesystem::create_directory(mark);
    auto read = std::async(std::launch::async, [&] {
      try {
        return QueuedLines(log);
      } catch (const std::exception&) {
        return std::vector<QueuedLine>{};
      }
    });
    const bool inTime = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!inTime && c.kind == Mark::NamedPipe) ::close(::open(mark.c_str(), O_WRONLY));
    EXPECT_TRUE(inTime) << "the read waited for the mark";
    const auto lines = read.get();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].record[kAttemptIdKey], "a");
  }
}

TEST(AttemptRow, EveryFieldOfALogLineGoesToItsColumn) {
  const auto line = nlohmann::json::parse(
      R"({"id":"x1","time":"2024-05-01T10:00:00.000Z","port":"/dev/ttyUSB0","board":3,
          "attempt":2,"result":"failed","ok":false,"exit":5,"deviceId":42,"serial":1007,
          "serialSpent":true,"steps":["connect","erase"],"seconds":1.5,"failure":"no reply"})");
  const auto row = AttemptRow(line);
  const std::vector<std::pair<std::string, plant::DbValue>> expected = {
      {"attempt_id", std::string("x1")},
      {"started_at", std::string("2024-05-01T10:00:00.000Z")},
      {"port", std::string("/dev/ttyUSB0")},
      {"board", int64_t{3}},
      {"attempt", int64_t{2}},
      {"result", std::string("failed")},
      {"ok", int64_t{0}},
      {"exit_status", int64_t{5}},
      {"device_id", int64_t{42}},
      {"serial", std::string("1007")},
      {"serial_spent", int64_t{1}},
      {"steps", std::string("connect erase")},
      {"seconds", 1.5},
      {"failure", std::string("no reply")}};
  EXPECT_EQ(row, expected);
}

}  // namespace
}  // namespace flashdesk
