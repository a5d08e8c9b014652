/*
 * Publishes a port under a fixed path and keeps two simulators from sharing it. Create takes the
 * lock beside the link first, then MakeLink clears a stale link and makes the new one, and the
 * lock moves into the returned PortLink. Remove goes the other way: the link first, then the lock
 * file, then the lock. An empty linkPath_ marks an object that owns nothing.
 */
#include "sim/port_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/system_error.h"

namespace flashdesk::sim {
namespace {

constexpr char kPtsFolder[] = "/dev/pts/";

// The text of a symbolic link, or nothing if it cannot be read. readlink() adds no terminator, so
// the returned length sets the end.
std::optional<std::string> LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

std::string SystemError(const std::string& what) { return what + ": " + SystemErrorText(errno); }

constexpr int kLockTries = 10;
constexpr char kLockSuffix[] = ".lock";

// The process number a lock holder wrote into its lock file, or "".
std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return "";
  std::string holder(text, static_cast<size_t>(length));
  // "4711" and a newline give "4711"; text that does not begin with a digit gives "".
  return holder.substr(0, holder.find_first_not_of("0123456789"));
}

// Takes the lock of `linkPath`, creating its lock file if needed. A file
// that its holder removed (it ended) between our open and our lock is not
// the lock any more: open the path again.
UniqueFd TakeLock(const std::string& linkPath, std::string& error) {
  const std::string lockPath = LockPathOf(linkPath);
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    // No O_TRUNC: the file may belong to a running holder, whose process number is read below.
    // O_NOFOLLOW makes the open fail if the path is itself a symbolic link.
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    struct stat opened {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) < 0) {
      error = SystemError("cannot open the lock file " + lockPath);
      return {};
    }
    if (!S_ISREG(opened.st_mode)) {
      error = "will not use " + lockPath + " as the link's lock: it is not a regular file";
      return {};
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, so a second simulator reports the
    // holder instead of waiting.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) < 0) {
      if (errno != EWOULDBLOCK) {
        error = SystemError("cannot lock " + lockPath);
        return {};
      }
      const std::string holder = HolderOf(fd.Get());
      error = "another flashdesk-sim" + (holder.empty() ? "" : " (process " + holder + ")") +
              " is serving on " + linkPath + "; stop it first or choose another link";
      return {};
    }
    struct stat named {};
    // Device and inode together identify a file. If we locked inode 10 but the path now names
    // inode 11, another process can lock 11, and our lock would keep nobody out.
    if (::stat(lockPath.c_str(), &named) < 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The number only serves the message of a refused simulator. The flock is what counts, so a
    // failed write does not give it up.
    if (::ftruncate(fd.Get(), 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(fd.Get(), pid.data(), pid.size(), 0);
    }
    return fd;
  }
  error = "cannot take the lock " + lockPath + ": it keeps being replaced";
  return {};
}

// Removes the lock file while still holding the lock, then lets go: whoever
// waits on the old file finds it gone and opens the path afresh.
void GiveUpLock(const std::string& linkPath, UniqueFd& lock) {
  // Without the lock, the file at the path may be another simulator's and must stay.
  if (lock.Get() < 0) return;
  ::unlink(LockPathOf(linkPath).c_str());
  lock.Reset();
}

}  // namespace

std::string LockPathOf(const std::string& linkPath) { return linkPath + kLockSuffix; }

// /dev/pts/7 passes; /dev/pts/ fails for want of a digit, and /dev/pts/ptmx for its letters.
bool IsPseudoTerminalPath(const std::string& path) {
  const std::string folder = kPtsFolder;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.find_first_not_of("0123456789", folder.size()) == std::string::npos;
}

PortLink PortLink::Create(const std::string& linkPath, const std::string& portPath,
                          std::string& error) {
  UniqueFd lock = TakeLock(linkPath, error);
  if (lock.Get() < 0) return {};
  PortLink made = MakeLink(linkPath, portPath, error);
  if (!made.Valid()) {
    // Gives the lock up at once, so a refused path does not keep a lock file behind.
    GiveUpLock(linkPath, lock);
    return {};
  }
  made.lock_ = std::move(lock);
  return made;
}

PortLink PortLink::MakeLink(const std::string& linkPath, const std::string& portPath,
                            std::string& error) {
  struct stat status {};
  // lstat() looks at the link itself, so a stale link whose terminal is gone is still found and
  // can be replaced.
  if (::lstat(linkPath.c_str(), &status) == 0) {
    const auto target = S_ISLNK(status.st_mode) ? LinkTarget(linkPath) : std::nullopt;
    if (!target || !IsPseudoTerminalPath(*target)) {
      error = "will not replace " + linkPath + ": it is not a link to a pseudo-terminal";
      return {};
    }
    // ENOENT is fine: the old link has vanished in the meantime, which is what was wanted.
    if (::unlink(linkPath.c_str()) < 0 && errno != ENOENT) {
      error = SystemError("cannot remove the old link " + linkPath);
      return {};
    }
  } else if (errno != ENOENT) {
    error = SystemError("cannot examine " + linkPath);
    return {};
  }
  // symlink() never replaces: whatever appeared since the check is kept.
  if (::symlink(portPath.c_str(), linkPath.c_str()) < 0) {
    error = SystemError("cannot make the link " + linkPath);
    return {};
  }
  return PortLink(linkPath, portPath, UniqueFd());
}

PortLink::~PortLink() { Remove(); }

PortLink::PortLink(PortLink&& other) noexcept
    : linkPath_(std::move(other.linkPath_)),
      portPath_(std::move(other.portPath_)),
      lock_(std::move(other.lock_)) {
  // A moved-from string may keep its text. Cleared, it stops the other object's destructor from
  // removing the link that now belongs here.
  other.linkPath_.clear();
}

PortLink& PortLink::operator=(PortLink&& other) noexcept {
  if (this != &other) {
    // Gives up the link and lock held so far before their fields are overwritten.
    Remove();
    linkPath_ = std::move(other.linkPath_);
    portPath_ = std::move(other.portPath_);
    lock_ = std::move(other.lock_);
    other.linkPath_.clear();
  }
  return *this;
}

void PortLink::Remove() {
  if (linkPath_.empty()) return;
  // A link that leads elsewhere by now is left alone. This happens while the lock is still held,
  // so no other simulator can be publishing here between the check and the unlink.
  if (LinkTarget(linkPath_) == portPath_) ::unlink(linkPath_.c_str());
  GiveUpLock(linkPath_, lock_);
  // Makes a second call, such as the destructor's, do nothing.
  linkPath_.clear();
}

}  // namespace flashdesk::sim
