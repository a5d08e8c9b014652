// The serial counter: the file the station takes its serial numbers from,
// one per board, so that no two boards, threads or stations ever get the
// same number.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace flashdesk {

// The counter file: a text file holding the next number in decimal. A
// number is taken under an exclusive lock (flock on FILE.lock, which is never
// replaced, so it holds across threads and processes), and the counter is
// advanced before the number is handed out: written to FILE.tmp, flushed to
// disk, renamed over FILE, and the folder flushed (on Windows: LockFileEx,
// FlushFileBuffers and a write-through MoveFileEx). A crash or power loss at
// any point therefore leaves a counter at or past every number given out.
class SerialCounter {
 public:
  // `limit` names what sets the largest number Check and Take are given,
  // for the text that says the numbers are used up ("more than the field
  // holds (9999)").
  explicit SerialCounter(std::string path, std::string limit = "the field holds");

  const std::string& Path() const { return path_; }
  // Whether numbers can be taken: the file exists and holds a number no
  // larger than `largest` that the counter can be advanced past (not
  // UINT64_MAX), the lock file opens, and the temporary file can be made
  // beside it. Empty text when they can, else the reason, naming the limit
  // reached when the numbers are used up.
  std::string Check(uint64_t largest) const;
  // Takes the next number and advances the counter durably. Nothing, with
  // `failure` set, when the counter cannot be read or advanced or the
  // numbers are used up as Check says (the counter is then left as it was).
  std::optional<uint64_t> Take(uint64_t largest, std::string& failure);

 private:
  std::string path_;
  std::string limit_;
  std::mutex mutex_;  // one taker per process at a time; the flock orders processes
};

}  // namespace flashdesk
