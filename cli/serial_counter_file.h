// The counter file's operations that differ by platform, under the one
// logic of SerialCounter (serial_counter.cpp): the lock on FILE.lock, reading
// the number, and putting a new number in place durably.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace flashdesk::cli::counter_file {

// Bytes a counter file may hold; a longer one is not a counter.
inline constexpr size_t kMostCounterBytes = 64;

// Holds the exclusive lock on FILE.lock for as long as it lives; it is
// shared by every thread and process that takes numbers from FILE.
class Lock {
 public:
  Lock(const std::string& path, std::string& failure);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool Held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number in the file; nothing, with the reason, when it cannot be read
// or holds no plain decimal number.
std::optional<uint64_t> Read(const std::string& path, std::string& failure);

// Writes `value` to FILE.tmp, flushes it to disk and puts it in place of
// FILE so that the new value survives a crash or power loss once this
// returns true.
bool Write(const std::string& path, uint64_t value, std::string& failure);

// Whether FILE can be replaced as Write does: a plain file, with FILE.tmp
// makeable beside it. Empty text when it can, else the reason.
std::string CheckReplaceable(const std::string& path);

}  // namespace flashdesk::cli::counter_file
