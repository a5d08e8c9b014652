// An exclusive lock on a lock file, held for as long as the FileLock lives:
// flock on POSIX, LockFileEx on Windows. The file is made when it is
// missing and is never removed, so every thread and process that locks the
// same path waits for the one that holds it.
#pragma once

#include <memory>
#include <string>

namespace flashdesk {

class FileLock {
 public:
  enum class Failure { None, Open, Lock };

  // Opens the file at `path` (making it) and waits until the lock is ours.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const;
  // When not held: whether the file could not be opened or not be locked,
  // and the system's error code.
  Failure Failed() const { return failure_; }
  int Error() const { return error_; }

 private:
  struct Impl;  // the platform's open file; closing it releases the lock
  std::unique_ptr<Impl> impl_;
  Failure failure_ = Failure::None;
  int error_ = 0;
};

}  // namespace flashdesk
