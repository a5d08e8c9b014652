// The counter file on POSIX: read with read(2), a regular file only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "production/serial_counter_file.h"
#include "production/serial_number.h"

namespace flashdesk::counter_file {

const char kLineEnd[] = "\n";

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

std::string NotAFile(const std::string& path, mode_t mode) {
  return "the serial counter " + path + " is " + KindOf(mode) + ", not a regular file";
}

}  // namespace

// The type is looked at before the open, so that no device is opened and
// no named pipe leaves the open waiting, and again on the open file.
std::optional<uint64_t> Read(const std::string& path, std::string& failure) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    failure = NotAFile(path, info.st_mode);
    return std::nullopt;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int error = errno;
    failure = Reason("cannot read the serial counter", path, error);
    if (error == ENOENT) failure += " (create it holding the first number, for example 1000)";
    return std::nullopt;
  }
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = NotAFile(path, info.st_mode);
    return std::nullopt;
  }
  std::string text;
  char buffer[kMostCounterBytes + 1];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = Reason("cannot read the serial counter", path, errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMostCounterBytes) break;
  }
  const auto value = text.size() <= kMostCounterBytes ? ParseCounter(text) : std::nullopt;
  if (!value) failure = "the serial counter " + path + " does not hold a plain decimal number";
  return value;
}

}  // namespace flashdesk::counter_file
