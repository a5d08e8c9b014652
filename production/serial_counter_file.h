// The counter file's operations under the one logic of SerialCounter
// (serial_counter.cpp): the file a link leads to, the lock on FILE.lock,
// reading the number, and putting a new number in place durably. Reading is
// the platform's (serial_counter_posix.cpp, serial_counter_win32.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace flashdesk::counter_file {

// Bytes a counter file may hold; a longer one is not a counter.
inline constexpr size_t kMostCounterBytes = 64;

// The temporary beside FILE that each new value is written to first.
inline constexpr const char* kTemporarySuffix = ".tmp";
// A new counter file's permissions (POSIX), before the umask; a replaced
// one keeps its own and its group (a counter shared by a group of operators
// stays theirs), and the lock file beside it is made with the same.
inline constexpr unsigned kCounterFileMode = 0666;

// The line end after the number: the platform's own for a text file.
extern const char kLineEnd[];

// "WHAT PATH: the system's words for error".
std::string Reason(const std::string& what, const std::string& path, int error);

// The counter file `path` names: the file its symbolic links lead to, which
// is the one replaced and locked beside. Empty, with the reason, when a link
// cannot be followed.
std::string Target(const std::string& path, std::string& failure);

// Holds the exclusive lock on FILE.lock for as long as it lives; it is
// shared by every thread and process that takes numbers from FILE (the
// counter's target). A lock that cannot be taken names the file at fault
// and what the operators need of it.
class Lock {
 public:
  Lock(const std::string& path, std::string& failure);
  bool Held() const { return lock_.Held(); }

 private:
  FileLock lock_;
};

// The number in the file; nothing, with the reason, when it cannot be read,
// is not a regular file (a named pipe, a device or a folder is never read:
// it could leave the read waiting for ever) or holds no plain decimal number.
std::optional<uint64_t> Read(const std::string& path, std::string& failure);

// Writes `value` to FILE.tmp, flushes it to disk and puts it in place of
// FILE so that the new value survives a crash or power loss once this
// returns true.
bool Write(const std::string& path, uint64_t value, std::string& failure);

// Whether FILE can be replaced as Write does: FILE.tmp can be made beside
// it. Empty text when it can, else the reason.
std::string CheckReplaceable(const std::string& path);

}  // namespace flashdesk::counter_file
