// The counter file on Windows: LockFileEx on FILE.lock, then write FILE.tmp,
// FlushFileBuffers, and MoveFileEx over FILE with write-through, which
// returns only once the move is on disk.
#include <windows.h>

#include "cli/serial_number.h"
#include "cli/system_text_win32.h"

namespace flashdesk::cli {
namespace {

constexpr DWORD kMostCounterBytes = 64;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Reason(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

// Holds the exclusive lock on FILE.lock for as long as it lives; closing the
// handle releases it.
class CounterLock {
 public:
  CounterLock(const std::string& path, std::string& failure)
      : file_(CreateFileA((path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!file_.Valid()) {
      failure = Reason("cannot open the lock file", path + ".lock", GetLastError());
      return;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file_.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
      failure = Reason("cannot lock", path + ".lock", GetLastError());
      file_.Close();
    }
  }
  bool Held() const { return file_.Valid(); }

 private:
  Handle file_;
};

std::optional<uint64_t> ReadCounter(const std::string& path, std::string& failure) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    failure = Reason("cannot read the serial counter", path, error);
    if (error == ERROR_FILE_NOT_FOUND) {
      failure += " (create it holding the first number, for example 1000)";
    }
    return std::nullopt;
  }
  char text[kMostCounterBytes + 1];
  DWORD got = 0;
  if (!ReadFile(file.Get(), text, sizeof text, &got, nullptr)) {
    failure = Reason("cannot read the serial counter", path, GetLastError());
    return std::nullopt;
  }
  const auto value = got <= kMostCounterBytes ? ParseCounter(std::string(text, got)) : std::nullopt;
  if (!value) failure = "the serial counter " + path + " does not hold a plain decimal number";
  return value;
}

bool WriteCounter(const std::string& path, uint64_t value, std::string& failure) {
  const std::string temporary = path + ".tmp";
  Handle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    failure = Reason("cannot write the serial counter's new value to", temporary, GetLastError());
    return false;
  }
  const std::string text = std::to_string(value) + "\r\n";
  DWORD written = 0;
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

}  // namespace

SerialCounter::SerialCounter(std::string path) : path_(std::move(path)) {}

std::string SerialCounter::Check(uint64_t largest) const {
  std::string failure;
  CounterLock lock(path_, failure);
  if (!lock.Held()) return failure;
  const auto value = ReadCounter(path_, failure);
  if (!value) return failure;
  if (*value > largest) {
    return "the serial counter " + path_ + " holds " + std::to_string(*value) +
           ", more than the field holds (" + std::to_string(largest) + ")";
  }
  const std::string temporary = path_ + ".tmp";
  Handle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    return Reason("the serial counter cannot be written: cannot make", temporary, GetLastError());
  }
  file.Close();
  DeleteFileA(temporary.c_str());
  const DWORD attributes = GetFileAttributesA(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "the serial counter " + path_ + " is not a plain file";
  }
  return "";
}

std::optional<uint64_t> SerialCounter::Take(uint64_t largest, std::string& failure) {
  std::lock_guard guard(mutex_);
  CounterLock lock(path_, failure);
  if (!lock.Held()) return std::nullopt;
  const auto value = ReadCounter(path_, failure);
  if (!value) return std::nullopt;
  if (*value > largest || *value == UINT64_MAX) {
    failure = "the serial numbers are used up: the counter " + path_ + " holds " +
              std::to_string(*value) + ", the field holds at most " + std::to_string(largest);
    return std::nullopt;
  }
  if (!WriteCounter(path_, *value + 1, failure)) return std::nullopt;
  return value;
}

}  // namespace flashdesk::cli
