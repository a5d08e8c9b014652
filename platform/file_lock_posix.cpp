#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/unique_fd.h"

namespace flashdesk {
namespace {

// Rounds of "open it, else make it" before giving up: another process may
// make the file, or remove a stale one, between the two.
constexpr int kOpenRounds = 8;
constexpr mode_t kDefaultLockMode = 0666;

// O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a named pipe from
// holding the open up until its type is seen.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The lock file, opened (or made) as the header says; invalid with the
// failure and the system's error code set.
UniqueFd OpenLockFile(const std::string& path, std::optional<unsigned> mode,
                      FileLock::Failure& failure, int& error) {
  const auto fail = [&](FileLock::Failure what, int code) {
    failure = what;
    error = code;
    return UniqueFd();
  };
  for (int round = 0; round < kOpenRounds; ++round) {
    UniqueFd fd(::open(path.c_str(), kOpenFlags));
    if (!fd.Valid()) {
      if (errno == ELOOP) return fail(FileLock::Failure::NotAFile, 0);
      if (errno != ENOENT) return fail(FileLock::Failure::Open, errno);
      const mode_t newMode = static_cast<mode_t>(mode.value_or(kDefaultLockMode)) & 0777;
      fd.Reset(::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, newMode));
      if (!fd.Valid() && errno == EEXIST) continue;
      if (!fd.Valid()) return fail(FileLock::Failure::Create, errno);
      // The umask would take away what the guarded file grants (a group's
      // write, say); the lock must be as open as the file it guards.
      if (mode) (void)::fchmod(fd.Get(), newMode);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return fail(FileLock::Failure::Open, errno);
    if (!S_ISREG(info.st_mode)) return fail(FileLock::Failure::NotAFile, 0);
    return fd;
  }
  return fail(FileLock::Failure::Create, EEXIST);
}

}  // namespace

struct FileLock::Impl {
  UniqueFd fd;
};

FileLock::FileLock(const std::string& path, std::optional<unsigned> mode)
    : impl_(std::make_unique<Impl>()) {
  impl_->fd = OpenLockFile(path, mode, failure_, error_);
  if (!impl_->fd.Valid()) return;
  int result;
  while ((result = ::flock(impl_->fd.Get(), LOCK_EX)) < 0 && errno == EINTR) {
  }
  if (result < 0) {
    failure_ = Failure::Lock;
    error_ = errno;
    impl_->fd.Reset();
  }
}

FileLock::~FileLock() = default;

bool FileLock::Held() const { return impl_->fd.Valid(); }

}  // namespace flashdesk
