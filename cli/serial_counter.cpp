// The serial counter's rules, the same on every platform: a number is taken
// under the lock and handed out only once the counter past it is on disk.
#include "cli/serial_counter_file.h"
#include "cli/serial_number.h"

namespace flashdesk::cli {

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

}  // namespace flashdesk::cli
