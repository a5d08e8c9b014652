#include <windows.h>

#include "platform/file_lock.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {

struct FileLock::Impl {
  UniqueHandle file;
};

FileLock::FileLock(const std::string& path) : impl_(std::make_unique<Impl>()) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  impl_->file.Reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl_->file.Valid()) {
    failure_ = Failure::Open;
    error_ = static_cast<int>(GetLastError());
    return;
  }
  // The first byte stands for the whole file; LockFileEx waits for it.
  OVERLAPPED whole{};
  if (!LockFileEx(impl_->file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
    failure_ = Failure::Lock;
    error_ = static_cast<int>(GetLastError());
    impl_->file.Close();
  }
}

FileLock::~FileLock() = default;

bool FileLock::Held() const { return impl_->file.Valid(); }

}  // namespace flashdesk
