#include "production/record_queue.h"

#include <filesystem>
#include <fstream>

#include "platform/replace_file.h"

namespace flashdesk {
namespace {

std::string MarkPath(const std::string& logPath) { return logPath + kSentMarkSuffix; }

// Only a regular file (also through a link) is read: a named pipe would
// leave the read waiting for ever, and a folder fails the read itself.
bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The file's bytes; none when it is missing or no regular file.
std::string ReadAll(const std::string& path) {
  if (!IsRegularFile(path)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mark, where it fits the log: at its start or just past a line end.
// A mark that does not (the log cut short, replaced, the mark torn) counts
// as none, and the whole log is sent again: what is there already is not
// added twice.
uint64_t ReadMark(const std::string& logPath, std::ifstream& log) {
  const std::string text = ReadAll(MarkPath(logPath));
  uint64_t mark = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (mark > (UINT64_MAX - 9) / 10) return 0;
    mark = mark * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0 || mark == 0) return 0;
  log.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(log.tellg());
  if (mark > size) return 0;
  log.seekg(static_cast<std::streamoff>(mark - 1));
  char before = 0;
  if (!log.get(before) || before != '\n') return 0;
  return mark;
}

bool WriteMark(const std::string& logPath, uint64_t mark) {
  ReplaceOptions options;
  // The mark only saves sending again, so it need not wait for the disk.
  options.durable = false;
  options.newFileMode = 0644;
  return ReplaceFileContents(MarkPath(logPath), std::to_string(mark) + "\n", options).ok;
}

}  // namespace

std::vector<QueuedLine> QueuedLines(const std::string& logPath) {
  std::vector<QueuedLine> lines;
  if (!IsRegularFile(logPath)) return lines;
  std::ifstream log(logPath, std::ios::binary);
  if (!log) return lines;
  uint64_t at = ReadMark(logPath, log);
  log.clear();
  log.seekg(static_cast<std::streamoff>(at));
  std::string line;
  // Only whole lines: a line being written has no line end yet.
  while (std::getline(log, line) && !log.eof()) {
    at += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto record = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse (cut off by a power loss) or holds no
    // attempt id (from a station without a database) is not a record.
    if (!record.is_object() || !record.contains(kAttemptIdKey)) record = nullptr;
    lines.push_back({std::move(record), at});
  }
  return lines;
}

RecordQueue::RecordQueue(std::string logPath, Sender sender, Listener listener)
    : logPath_(std::move(logPath)), sender_(std::move(sender)), listener_(std::move(listener)) {}

RecordQueue::~RecordQueue() { Finish(); }

size_t RecordQueue::Queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

std::string RecordQueue::LastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

void RecordQueue::Report(bool waiting, const std::string& why) {
  State state;
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = waiting ? why : "";
    const bool changed = waiting != waiting_;
    waiting_ = waiting;
    if (!changed) return;
    state = {waiting, queued_, why};
  }
  if (listener_) listener_(state);
}

bool RecordQueue::SendPass() {
  std::lock_guard pass(passMutex_);
  const std::vector<QueuedLine> lines = QueuedLines(logPath_);
  size_t records = 0;
  for (const QueuedLine& line : lines) records += line.record.is_null() ? 0 : 1;
  {
    std::lock_guard lock(mutex_);
    queued_ = records;
  }
  uint64_t sentTo = 0;
  bool all = true;
  std::string why;
  for (const QueuedLine& line : lines) {
    if (!line.record.is_null()) {
      if (!sender_(line.record, why)) {
        all = false;
        break;
      }
      std::lock_guard lock(mutex_);
      --queued_;
    }
    sentTo = line.end;
  }
  if (sentTo > 0) WriteMark(logPath_, sentTo);
  Report(!all, why);
  return all;
}

size_t RecordQueue::SendQueued() {
  SendPass();
  return Queued();
}

void RecordQueue::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void RecordQueue::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void RecordQueue::Run() {
  for (;;) {
    const bool all = SendPass();
    std::unique_lock lock(mutex_);
    if (finishing_) return;
    // All sent: wait for the next line. Not: try again a little later, or
    // at once when a new line comes (the database may be back).
    if (all) {
      wake_.wait(lock, [&] { return woken_ || finishing_; });
    } else {
      wake_.wait_for(lock, kRetryInterval, [&] { return woken_ || finishing_; });
    }
    woken_ = false;
    if (finishing_) break;
  }
}

size_t RecordQueue::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    // The last lines may have come after the thread's last pass.
    SendPass();
  }
  return Queued();
}

}  // namespace flashdesk
