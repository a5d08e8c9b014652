// The serial counter's rules, the same on every platform: a number is taken
// under the lock and handed out only once the counter past it is on disk.
#include "production/serial_counter.h"

#include <filesystem>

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

}  // namespace

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + SystemErrorText(error);
}

Lock::Lock(const std::string& path, std::string& failure) : lock_(path + kLockSuffix) {
  const std::string lockPath = path + kLockSuffix;
  if (lock_.Failed() == FileLock::Failure::Open) {
    failure = Reason("cannot open the lock file", lockPath, lock_.Error());
  } else if (lock_.Failed() == FileLock::Failure::Lock) {
    failure = Reason("cannot lock", lockPath, lock_.Error());
  }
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

}  // namespace counter_file

SerialCounter::SerialCounter(std::string path) : path_(std::move(path)) {}
std::string SerialCounter::Check(uint64_t largest) const {
  std::string failure;
  const auto value = counter_file::Read(path_, failure);
  if (!value) return failure;
  const counter_file::Lock lock(path_, failure);
  if (!lock.Held()) {
    return failure +
           " (the serial counter's folder must be writable: each number is put in "
           "place by a new file renamed over the counter)";
  }
  if (*value > largest) {
    return "the serial counter " + path_ + " holds " + std::to_string(*value) +
           ", more than the field holds (" + std::to_string(largest) + ")";
  }
  return counter_file::CheckReplaceable(path_);
}

std::optional<uint64_t> SerialCounter::Take(uint64_t largest, std::string& failure) {
  std::lock_guard guard(mutex_);
  const counter_file::Lock lock(path_, failure);
  if (!lock.Held()) return std::nullopt;
  const auto value = counter_file::Read(path_, failure);
  if (!value) return std::nullopt;
  if (*value > largest || *value == UINT64_MAX) {
    failure = "the serial numbers are used up: the counter " + path_ + " holds " +
              std::to_string(*value) + ", the field holds at most " + std::to_string(largest);
    return std::nullopt;
  }
  if (!counter_file::Write(path_, *value + 1, failure)) return std::nullopt;
  return value;
}

}  // namespace flashdesk
