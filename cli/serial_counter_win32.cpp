// The counter file on Windows: LockFileEx on FILE.lock, then write FILE.tmp,
// FlushFileBuffers, and MoveFileEx over FILE with write-through, which
// returns only once the move is on disk.
#include <windows.h>

#include "cli/serial_counter_file.h"
#include "cli/serial_number.h"
#include "cli/system_text_win32.h"

namespace flashdesk::cli::counter_file {
namespace {

// Other processes must be able to open the lock file while one holds it, so that they wait in
// LockFileEx instead of failing with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Reason(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

// Sole owner of one file handle, hence not copyable. INVALID_HANDLE_VALUE, which CreateFile
// returns on failure, marks the empty state, so a failed open can be stored as it is and asked
// about with Valid().
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The member is emptied before CloseHandle, so a second Close() or the destructor finds nothing
  // to close. Closing an empty Handle counts as success; the destructor drops the result, so a
  // caller that needs it must call Close() itself.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

}  // namespace

struct Lock::Impl {
  Handle file{INVALID_HANDLE_VALUE};
};

// As the counter is replaced by each Write(), the lock is put on a file that stays. The outcome is
// told by Held(), with the reason in the failure text.
Lock::Lock(const std::string& path, std::string& failure) : impl_(std::make_unique<Impl>()) {
  const std::string lockPath = path + ".lock";
  impl_->file.Reset(CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl_->file.Valid()) {
    failure = Reason("cannot open the lock file", lockPath, GetLastError());
    return;
  }
  // The zeroed offset and the length of 1 lock the first byte. Windows lets a range lie past the
  // end of a file, so an empty lock file will do. Without LOCKFILE_FAIL_IMMEDIATELY the call waits
  // for its turn.
  OVERLAPPED whole{};
  if (!LockFileEx(impl_->file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
    failure = Reason("cannot lock", lockPath, GetLastError());
    impl_->file.Close();
  }
}

Lock::~Lock() = default;  // closing the handle releases the lock

bool Lock::Held() const { return impl_->file.Valid(); }

std::optional<uint64_t> Read(const std::string& path, std::string& failure) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    // Saved at once, because later calls may overwrite the thread's last error and it is needed
    // twice.
    const DWORD error = GetLastError();
    failure = Reason("cannot read the serial counter", path, error);
    if (error == ERROR_FILE_NOT_FOUND) {
      failure += " (create it holding the first number, for example 1000)";
    }
    return std::nullopt;
  }
  // The extra byte tells a file that just fits from one that is too long, which is refused below
  // without being parsed.
  char text[kMostCounterBytes + 1];
  DWORD got = 0;
  // A synchronous read of a disk file falls short only at the file's end, so a single call is
  // enough.
  if (!ReadFile(file.Get(), text, sizeof text, &got, nullptr)) {
    failure = Reason("cannot read the serial counter", path, GetLastError());
    return std::nullopt;
  }
  const auto value = got <= kMostCounterBytes ? ParseCounter(std::string(text, got)) : std::nullopt;
  if (!value) failure = "the serial counter " + path + " does not hold a plain decimal number";
  return value;
}

bool Write(const std::string& path, uint64_t value, std::string& failure) {
  const std::string temporary = path + ".tmp";
  // Share mode 0 keeps everyone else from opening FILE.tmp while it is written; a second writer is
  // refused here.
  Handle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    failure = Reason("cannot write the serial counter's new value to", temporary, GetLastError());
    return false;
  }
  const std::string text = std::to_string(value) + "\r\n";
  DWORD written = 0;
  // The order matters: the bytes are flushed before the file takes the counter's name, and the
  // handle is closed before the move, which its share mode of 0 would otherwise block.
  if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size() || !FlushFileBuffers(file.Get()) || !file.Close()) {
    failure = Reason("cannot write the serial counter's new value to", temporary, GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
  }
  if (!MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = Reason("cannot put the serial counter's new value in place at", path, GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

std::string CheckReplaceable(const std::string& path) {
  const std::string temporary = path + ".tmp";
  Handle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    return Reason("the serial counter cannot be written: cannot make", temporary, GetLastError());
  }
  // The handle shares nothing, so DeleteFileA would be refused while it is open.
  file.Close();
  DeleteFileA(temporary.c_str());
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "the serial counter " + path + " is not a plain file";
  }
  return "";
}

}  // namespace flashdesk::cli::counter_file
