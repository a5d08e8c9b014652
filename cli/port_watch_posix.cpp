// On POSIX a vanished port is a descriptor whose line has hung up: a USB
// adapter unplugged, or the other end of a pseudo-terminal closed. poll()
// tells without taking a byte.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/port_watch.h"

namespace flashdesk::cli {
namespace {

// The errors a call on a vanished port leaves behind.
constexpr int kLostPortErrors[] = {EIO, ENXIO, ENODEV, EBADF};

}  // namespace

int LastSystemError() { return errno; }

std::optional<std::string> LostPortError(int32_t handle, int callError) {
  pollfd watch{handle, POLLIN | POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::string(std::strerror(errno));
  if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return std::nullopt;
  for (const int error : kLostPortErrors) {
    if (error == callError) return std::string(std::strerror(callError));
  }
  // A read on a hung-up line ends without an error code; a write of nothing
  // (no byte leaves, and the line is dead anyway) gets the system's.
  const char nothing = 0;
  if (::write(handle, &nothing, 0) < 0) return std::string(std::strerror(errno));
  return std::string("the line hung up");
}

}  // namespace flashdesk::cli
