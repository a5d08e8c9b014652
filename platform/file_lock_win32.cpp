#include <windows.h>

#include "platform/file_lock.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {
namespace {

// Rounds of "open it, else make it" before giving up: another process may
// make the file between the two.
constexpr int kOpenRounds = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, which is then
// refused, instead of the file it leads to.
HANDLE OpenLockFile(const std::string& path, DWORD disposition) {
  return CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The lock file, opened (or made) as the header says; invalid with the
// failure and the system's error code set.
UniqueHandle OpenOrMake(const std::string& path, FileLock::Failure& failure, int& error) {
  const auto fail = [&](FileLock::Failure what, DWORD code) {
    failure = what;
    error = static_cast<int>(code);
    return UniqueHandle();
  };
  for (int round = 0; round < kOpenRounds; ++round) {
    UniqueHandle file(OpenLockFile(path, OPEN_EXISTING));
    if (!file.Valid()) {
      const DWORD opened = GetLastError();
      if (opened != ERROR_FILE_NOT_FOUND) return fail(FileLock::Failure::Open, opened);
      file.Reset(OpenLockFile(path, CREATE_NEW));
      const DWORD made = file.Valid() ? 0 : GetLastError();
      if (made == ERROR_FILE_EXISTS || made == ERROR_ALREADY_EXISTS) continue;
      if (!file.Valid()) return fail(FileLock::Failure::Create, made);
    }
    if (!IsPlainFile(file.Get())) return fail(FileLock::Failure::NotAFile, 0);
    return file;
  }
  return fail(FileLock::Failure::Create, ERROR_FILE_EXISTS);
}

}  // namespace

struct FileLock::Impl {
  UniqueHandle file;
};

// The mode is POSIX's; a new file here takes its folder's permissions.
FileLock::FileLock(const std::string& path, std::optional<unsigned> /*mode*/)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = OpenOrMake(path, failure_, error_);
  if (!impl_->file.Valid()) return;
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
