// On POSIX a vanished port is a descriptor whose line has hung up: a USB
// adapter unplugged, or the other end of a pseudo-terminal closed. poll()
// tells without taking a byte.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

bool WaitForInput(int32_t handle, int ms) {
  pollfd watch{handle, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, ms);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

int64_t InputWaiting(int32_t handle) {
  int count = 0;
  if (::ioctl(handle, FIONREAD, &count) != 0) return -1;
  return count;
}

uint32_t AdapterHoldBackMs(const std::string& devicePath, const std::string& ttyClassFolder) {
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(devicePath, error);
  if (error) return 0;
  std::ifstream timer(std::filesystem::path(ttyClassFolder) / device.filename() / "device" /
                      "latency_timer");
  uint32_t ms = 0;
  if (!(timer >> ms)) return 0;
  return ms;
}

}  // namespace flashdesk::cli
