// The counter file on POSIX: read with read(2); the replace check makes
// FILE.tmp as Write does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "production/serial_counter_file.h"
#include "production/serial_number.h"

namespace flashdesk::counter_file {

const char kLineEnd[] = "\n";

std::optional<uint64_t> Read(const std::string& path, std::string& failure) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int error = errno;
    failure = Reason("cannot read the serial counter", path, error);
    if (error == ENOENT) failure += " (create it holding the first number, for example 1000)";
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

std::string CheckReplaceable(const std::string& path) {
  const std::string temporary = path + kTemporarySuffix;
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                     static_cast<mode_t>(kCounterFileMode)));
  if (!fd.Valid())
    return Reason("the serial counter cannot be written: cannot make", temporary, errno);
  fd.Reset();
  ::unlink(temporary.c_str());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the serial counter " + path + " is not a plain file";
  }
  return "";
}

}  // namespace flashdesk::counter_file
