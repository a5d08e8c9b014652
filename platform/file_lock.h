// An exclusive lock on a lock file, held for as long as the FileLock lives:
// flock on POSIX, LockFileEx on Windows. The file is made when it is
// missing and is never removed, so every thread and process that locks the
// same path waits for the one that holds it.
//
// The lock file is never opened through a symbolic link, nor when it is a
// folder, a named pipe or a device: a link planted at its name can neither
// lead the lock to another file nor make one somewhere else. A missing file
// is made new (O_CREAT|O_EXCL; CREATE_NEW on Windows). It is opened for
// reading only, which is all a lock needs, so a lock file another user made
// serves every user who may read it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace flashdesk {

class FileLock {
 public:
  enum class Failure {
    None,
    Create,    // the file was missing and could not be made (its folder's doing)
    Open,      // the file is there but could not be opened (its own permissions)
    NotAFile,  // a symbolic link, a folder, a named pipe or a device is at its name
    Lock,      // opened, but the lock was refused
  };

  // Opens the file at `path` (making it) and waits until the lock is ours.
  // A new file gets `mode` exactly (POSIX permissions: those of the file the
  // lock guards, so that the same users can take it), or without a mode
  // 0666 less the umask.
  explicit FileLock(const std::string& path, std::optional<unsigned> mode = std::nullopt);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const;
  // When not held: what failed, and the system's error code (0 for NotAFile).
  Failure Failed() const { return failure_; }
  int Error() const { return error_; }

 private:
  struct Impl;  // the platform's open file; closing it releases the lock
  std::unique_ptr<Impl> impl_;
  Failure failure_ = Failure::None;
  int error_ = 0;
};

}  // namespace flashdesk
