// The serial counter's rules, the same on every platform: a number is taken
// under the lock and handed out only once the counter past it is on disk.
#include "production/serial_counter.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/link_target.h"
#include "platform/replace_file.h"
#include "platform/system_error.h"
#include "production/serial_counter_file.h"

namespace flashdesk {
namespace counter_file {
namespace {

constexpr const char* kLockSuffix = ".lock";

std::string Folder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The counter's permissions, which its lock file is made with: whoever may
// advance the counter may take the lock.
std::optional<unsigned> ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode) & 0666u;
}

std::string LockFailure(const FileLock& lock, const std::string& path) {
  const std::string lockPath = path + kLockSuffix;
  switch (lock.Failed()) {
    case FileLock::Failure::None:
      return "";
    case FileLock::Failure::Create:
      return Reason("cannot make the lock file", lockPath, lock.Error()) + " (the folder " +
             Folder(path) +
             " must be writable by every operator of the station: each number is put in place "
             "by a new file renamed over the counter)";
    case FileLock::Failure::Open:
      return Reason("cannot open the lock file", lockPath, lock.Error()) +
             " (it must be readable by every operator of the station)";
    case FileLock::Failure::NotAFile:
      return "the lock file " + lockPath +
             " is not a regular file (a symbolic link, a folder, a named pipe or a device is "
             "never followed or opened): remove it";
    case FileLock::Failure::Lock:
      return Reason("cannot lock", lockPath, lock.Error());
  }
  return "";
}

}  // namespace

std::string Target(const std::string& path, std::string& failure) {
  int error = 0;
  std::string target = FollowLinks(path, error);
  if (target.empty()) failure = Reason("cannot follow the link", path, error);
  return target;
}

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

Lock::Lock(const std::string& path, std::string& failure)
    : lock_(path + kLockSuffix, ModeOf(path)) {
  if (!lock_.Held()) failure = LockFailure(lock_, path);
}

// FILE.tmp written and flushed, renamed over FILE, the folder flushed.
bool Write(const std::string& path, uint64_t value, std::string& failure) {
  ReplaceOptions options;
  options.temporarySuffix = kTemporarySuffix;
  options.newFileMode = kCounterFileMode;
  const ReplaceResult result = ReplaceFileContents(path, std::to_string(value) + kLineEnd, options);
  if (result.ok) return true;
  switch (result.failedStep) {
    case ReplaceStep::MakeTemporary:
    case ReplaceStep::WriteTemporary:
      failure =
          Reason("cannot write the serial counter's new value to", result.temporary, result.error);
      break;
    case ReplaceStep::PutInPlace:
      failure = Reason("cannot put the serial counter's new value in place at", path, result.error);
      break;
    case ReplaceStep::FlushFolder:
      failure = Reason("cannot flush the folder of the serial counter", Folder(path), result.error);
      break;
  }
  return false;
}

std::string CheckReplaceable(const std::string& path) {
  ReplaceOptions options;
  options.temporarySuffix = kTemporarySuffix;
  options.newFileMode = kCounterFileMode;
  const ReplaceResult result = flashdesk::CheckReplaceable(path, options);
  if (result.ok) return "";
  return Reason("the serial counter cannot be written: cannot make", result.temporary,
                result.error);
}

}  // namespace counter_file

namespace {

// Why no number can be taken from a counter holding `value`, naming the
// limit it reached; empty when one can. A number is handed out only with
// the counter advanced past it, so the largest value a counter can hold is
// never given.
std::string UsedUp(const std::string& path, uint64_t value, uint64_t largest,
                   const std::string& limit) {
  const std::string holds = "the serial numbers are used up: the serial counter " + path +
                            " holds " + std::to_string(value);
  if (value > largest) {
    return holds + ", more than " + limit + " (" + std::to_string(largest) + ")";
  }
  if (value == UINT64_MAX) {
    return holds +
           ", the most a counter can hold: a number is only given with the counter advanced "
           "past it";
  }
  return "";
}

}  // namespace

SerialCounter::SerialCounter(std::string path, std::string limit)
    : path_(std::move(path)), limit_(std::move(limit)) {}
std::string SerialCounter::Check(uint64_t largest) const {
  std::string failure;
  const std::string file = counter_file::Target(path_, failure);
  if (file.empty()) return failure;
  const auto value = counter_file::Read(file, failure);
  if (!value) return failure;
  const counter_file::Lock lock(file, failure);
  if (!lock.Held()) return failure;
  if (std::string why = UsedUp(path_, *value, largest, limit_); !why.empty()) return why;
  return counter_file::CheckReplaceable(file);
}

std::optional<uint64_t> SerialCounter::Take(uint64_t largest, std::string& failure) {
  std::lock_guard guard(mutex_);
  const std::string file = counter_file::Target(path_, failure);
  if (file.empty()) return std::nullopt;
  const counter_file::Lock lock(file, failure);
  if (!lock.Held()) return std::nullopt;
  const auto value = counter_file::Read(file, failure);
  if (!value) return std::nullopt;
  failure = UsedUp(path_, *value, largest, limit_);
  if (!failure.empty()) return std::nullopt;
  if (!counter_file::Write(file, *value + 1, failure)) return std::nullopt;
  return value;
}

}  // namespace flashdesk
