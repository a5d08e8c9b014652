// The attempts' rows on their way to the plant's database. The production
// log is the queue: each attempt's line, with its unique id, is in the log
// (on disk) before it is sent, and a mark beside the log (LOG.sent) keeps
// how far the log is in the database. A sender thread sends the lines past
// the mark in the order of the log; a line the database cannot take stays
// where it is and is sent again when the database is back, before any later
// line, and a station started again sends what is still queued first. The
// database takes each attempt's id once, so a line sent twice (its answer
// lost, the mark lost with a crash) is still one row; the mark may lag, it
// only saves sending again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace flashdesk {

// The mark beside the log: LOG + this suffix, the log's bytes already sent.
inline constexpr const char* kSentMarkSuffix = ".sent";

// A log line is a record for the database when it has this key.
inline constexpr const char* kAttemptIdKey = "id";

// The lines of the log past its mark that are records, in order, with the
// offset just past each (where the mark goes once it is sent).
struct QueuedLine {
  nlohmann::json record;
  uint64_t end = 0;
};
std::vector<QueuedLine> QueuedLines(const std::string& logPath);

class RecordQueue {
 public:
  // Sends one record; false, with the reason, when the database did not
  // take it.
  using Sender = std::function<bool(const nlohmann::json& record, std::string& failure)>;
  // Told when the database stops taking rows (with why and how many are
  // queued) and when it takes them again.
  struct State {
    bool waiting = false;
    size_t queued = 0;
    std::string why;
  };
  using Listener = std::function<void(const State&)>;

  // Between tries while the database does not take rows.
  static constexpr auto kRetryInterval = std::chrono::milliseconds(500);

  RecordQueue(std::string logPath, Sender sender, Listener listener);
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Sends what the log holds past its mark, on this thread, until the
  // database refuses one: the rows a station left queued go before any of
  // its new ones. Returns the rows still queued.
  size_t SendQueued();
  // Starts the sender thread.
  void Start();
  // A line was appended to the log: send it.
  void Wake();
  // Ends the sender after one more try of what is queued; returns the rows
  // still queued (they stay in the log for the next start).
  size_t Finish();

  size_t Queued() const;
  // Why the last row was not taken; empty once rows go again.
  std::string LastFailure() const;

 private:
  // One pass over the queued lines; true when all went.
  bool SendPass();
  void Run();
  void Report(bool waiting, const std::string& why);

  const std::string logPath_;
  const Sender sender_;
  const Listener listener_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool finishing_ = false;
  bool waiting_ = false;
  size_t queued_ = 0;
  std::string lastFailure_;
  std::mutex passMutex_;  // one pass at a time: the order of the log is kept
  std::thread thread_;
};

}  // namespace flashdesk
