// The counter file on POSIX: flock on FILE.lock, then write FILE.tmp, fsync,
// rename over FILE and fsync the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/serial_counter_file.h"
#include "cli/serial_number.h"
#include "common/unique_fd.h"

namespace flashdesk::cli::counter_file {
namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// A bare name such as "counter.txt" has no parent, and open() would refuse the empty text, so "."
// stands for the current folder.
std::string Folder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// One write() may take only part of the text, so the loop goes on from there: if the first call
// takes 2 of the 5 bytes of "1001\n", the next sends 3 from offset 2.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

struct Lock::Impl {
  UniqueFd fd;
};

// The lock has a file of its own because Write() renames a new file over the counter: a lock on
// the counter would stay with the replaced file, and the next taker could lock the new one at
// once. A refused open or lock is not thrown, so the caller must ask Held().
Lock::Lock(const std::string& path, std::string& failure) : impl_(std::make_unique<Impl>()) {
  const std::string lockPath = path + ".lock";
  impl_->fd.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (impl_->fd.Get() < 0) {
    failure = Reason("cannot open the lock file", lockPath, errno);
    return;
  }
  int result;
  // Waits while another holder has the lock; a signal ends flock() with EINTR, and the wait is
  // taken up again.
  while ((result = ::flock(impl_->fd.Get(), LOCK_EX)) < 0 && errno == EINTR) {
  }
  if (result < 0) {
    failure = Reason("cannot lock", lockPath, errno);
    impl_->fd.Reset();
  }
}

Lock::~Lock() = default;  // closing the descriptor releases the lock

bool Lock::Held() const { return impl_->fd.Get() >= 0; }

std::optional<uint64_t> Read(const std::string& path, std::string& failure) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    failure = Reason("cannot read the serial counter", path, errno);
    if (errno == ENOENT) failure += " (create it holding the first number, for example 1000)";
    return std::nullopt;
  }
  std::string text;
  char buffer[kMostCounterBytes + 1];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = Reason("cannot read the serial counter", path, errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // One byte over the limit proves the file too long, so a huge file is not read to its end and
    // is refused unparsed below.
    if (text.size() > kMostCounterBytes) break;
  }
  const auto value = text.size() <= kMostCounterBytes ? ParseCounter(text) : std::nullopt;
  if (!value) failure = "the serial counter " + path + " does not hold a plain decimal number";
  return value;
}

// FILE.tmp written and flushed, renamed over FILE, the folder flushed. The
// new file keeps the old one's permissions (a counter shared by a group of
// operators stays theirs).
bool Write(const std::string& path, uint64_t value, std::string& failure) {
  // Kept beside the counter, since rename() cannot cross file systems. The name is fixed, so two
  // writers at once would spoil each other's text: the caller must hold the Lock.
  const std::string temporary = path + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.Get() < 0) {
    failure = Reason("cannot write the serial counter's new value to", temporary, errno);
    return false;
  }
  struct stat old {};
  // With no old file there is no mode to keep, which counts as success. The mask drops the file
  // type: 0100664 becomes 0664. The umask may trim the mode given to open(), hence fchmod().
  const bool modeKept =
      ::stat(path.c_str(), &old) != 0 || ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
  // The flush must precede the rename, or a power loss could leave the counter's name on an empty
  // or partial file.
  if (!modeKept || !WriteAll(fd.Get(), std::to_string(value) + "\n") || ::fsync(fd.Get()) != 0 ||
      !fd.Close()) {
    failure = Reason("cannot write the serial counter's new value to", temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = Reason("cannot put the serial counter's new value in place at", path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string folder = Folder(path);
  // The rename is a change to the folder; unflushed, a power loss could bring back the old counter
  // value.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 || ::fsync(dir.Get()) != 0) {
    failure = Reason("cannot flush the folder of the serial counter", folder, errno);
    return false;
  }
  return true;
}

// Making and removing FILE.tmp tries out the folder without touching the counter. Write() uses the
// same name, so the two must not overlap.
std::string CheckReplaceable(const std::string& path) {
  const std::string temporary = path + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.Get() < 0)
    return Reason("the serial counter cannot be written: cannot make", temporary, errno);
  fd.Reset();
  ::unlink(temporary.c_str());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the serial counter " + path + " is not a plain file";
  }
  return "";
}

}  // namespace flashdesk::cli::counter_file
