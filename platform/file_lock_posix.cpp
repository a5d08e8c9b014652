#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/unique_fd.h"

namespace flashdesk {
namespace {

constexpr mode_t kLockFileMode = 0644;

}  // namespace

struct FileLock::Impl {
  UniqueFd fd;
};

FileLock::FileLock(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode));
  if (!impl_->fd.Valid()) {
    failure_ = Failure::Open;
    error_ = errno;
    return;
  }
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
