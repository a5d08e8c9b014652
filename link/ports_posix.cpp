// The port functions on POSIX. An open is diagnosed by trying it again step by step as the
// link does (open, lock, terminal settings); a vanished port is a descriptor
// whose line has hung up (a USB adapter unplugged, or the other end of a
// pseudo-terminal closed), which poll() tells without taking a byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "link/adapter_name.h"
#include "link/handle_posix.h"
#include "link/ports.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace flashdesk::ports {
namespace {

namespace fs = std::filesystem;

using framelink::DescriptorOf;

// Pairs an errno value left by open() with the problem reported for it.
struct ErrnoProblem {
  int error;
  OpenProblem problem;
};

// An errno that is not in this table is reported as Other with the system's own text, so a missing
// row costs a precise message but not the diagnosis.
constexpr ErrnoProblem kOpenErrors[] = {
    {ENOENT, OpenProblem::NoSuchDevice},    {ENXIO, OpenProblem::NoDeviceBehind},
    {ENODEV, OpenProblem::NoDeviceBehind},  {EACCES, OpenProblem::PermissionDenied},
    {EPERM, OpenProblem::PermissionDenied}, {EBUSY, OpenProblem::Busy},
};

// `detail` reaches the text for NoDeviceBehind and Other; the remaining cases ignore it, which is
// why callers may pass an empty string for them. Other leaves the switch and is worded by the
// return after it.
OpenDiagnosis Describe(OpenProblem problem, const std::string& path, const std::string& detail) {
  switch (problem) {
    case OpenProblem::NoName:
      return {problem,
              "no port name: --port needs COM1..COM9, a device path or usb-serial:SERIAL "
              "('flashdesk-cli ports' lists the serial ports)"};
    case OpenProblem::NoDeviceBehind:
      return {problem, "no device behind " + path + " (" + detail +
                           "): the name exists but nothing answers there (an adapter unplugged, a "
                           "port without its hardware, /dev/tty without a controlling terminal)"};
    case OpenProblem::NoSuchDevice:
      return {problem, "no such device: " + path +
                           " does not exist (is the adapter plugged in? 'flashdesk-cli ports' "
                           "lists the serial ports)"};
    case OpenProblem::PermissionDenied:
      return {problem, "permission denied: " + path +
                           " is not open to you; add yourself to the dialout group (sudo "
                           "usermod -aG dialout $USER) and log in again"};
    case OpenProblem::Busy:
      return {problem,
              "busy: another program holds " + path + "; close it (or its terminal) and retry"};
    case OpenProblem::NotSerial:
      return {problem, "not a serial port: " + path};
    case OpenProblem::Other:
      break;
  }
  return {OpenProblem::Other, "cannot open " + path + ": " + detail};
}

// The errors a call on a vanished port leaves behind.
constexpr int kLostPortErrors[] = {EIO, ENXIO, ENODEV, EBADF};

}  // namespace

// A name whose links cannot be resolved comes back unchanged, so comparing two names still works,
// as plain text.
std::string CanonicalPortName(const std::string& name) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(name, error);
  return error ? name : canonical.string();
}

// The error_code overload keeps a failed lookup from throwing; it counts as not present.
bool PortPresent(const std::string& name) {
  std::error_code error;
  return fs::exists(name, error);
}

// The steps run in order and the first to fail names the problem. An adapter name goes first
// because it is no path that open() could try.
OpenDiagnosis DiagnoseOpenFailure(const std::string& path) {
  if (const auto serial = AdapterSerialIn(path)) return DiagnoseAdapterName(path, *serial);
  if (path.empty()) return Describe(OpenProblem::NoName, path, "");
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  const UniqueFd port(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port.Valid()) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    for (const auto& entry : kOpenErrors) {
      if (entry.error == error) return Describe(entry.problem, path, SystemErrorText(error));
    }
    return Describe(OpenProblem::Other, path, SystemErrorText(error));
  }
  // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK instead of waiting for its release.
  if (flock(port.Get(), LOCK_EX | LOCK_NB) != 0) {
    return Describe(errno == EWOULDBLOCK ? OpenProblem::Busy : OpenProblem::Other, path,
                    SystemErrorText(errno));
  }
  termios settings{};
  // tcgetattr fails on anything that is not a terminal, such as a regular file that opened and
  // locked normally.
  if (tcgetattr(port.Get(), &settings) != 0) return Describe(OpenProblem::NotSerial, path, "");
  // Open, lock and reading the settings all worked here, which leaves applying the settings as the
  // likely cause.
  return Describe(OpenProblem::Other, path, "the port refused its settings (bit rate?)");
}

std::optional<std::string> LostPortError(int32_t handle, int callError) {
  const int fd = DescriptorOf(handle);
  // poll reports POLLHUP, POLLERR and POLLNVAL whether or not they are asked for.
  pollfd watch{fd, POLLIN | POLLOUT, 0};
  int ready = 0;
  do {
    // A zero timeout makes this a look at the present state; a signal that interrupts it just
    // repeats the look.
    ready = ::poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return SystemErrorText(errno);
  if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return std::nullopt;
  // `callError` is used only when it fits a vanished port: EIO is returned as the reason, while 0
  // or EAGAIN falls through to the empty write below.
  for (const int error : kLostPortErrors) {
    if (error == callError) return SystemErrorText(callError);
  }
  // A read on a hung-up line ends without an error code; a write of nothing
  // (no byte leaves, and the line is dead anyway) gets the system's.
  const char nothing = 0;
  if (::write(fd, &nothing, 0) < 0) return SystemErrorText(errno);
  return std::string("the line hung up");
}

bool WaitForInput(int32_t handle, int ms) {
  pollfd watch{DescriptorOf(handle), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, ms);
  } while (ready < 0 && errno == EINTR);
  // Only a timeout gives 0. A hang-up counts as ready and a failed poll gives -1, so both return
  // true and the caller's next read meets the error.
  return ready != 0;
}

int64_t InputWaiting(int32_t handle) {
  int count = 0;
  if (::ioctl(DescriptorOf(handle), FIONREAD, &count) != 0) return -1;
  return count;
}

uint32_t AdapterHoldBackMs(const std::string& devicePath, const std::string& ttyClassFolder) {
  std::error_code error;
  // Resolving links first turns a /dev/serial/by-id name into, say, /dev/ttyUSB0, whose last part
  // gives /sys/class/tty/ttyUSB0/device/latency_timer.
  const fs::path device = fs::canonical(devicePath, error);
  if (error) return 0;
  std::ifstream timer(fs::path(ttyClassFolder) / device.filename() / "device" / "latency_timer");
  uint32_t ms = 0;
  // A file that is missing, unreadable or does not start with a number fails the extraction, so
  // ports without this timer give 0.
  if (!(timer >> ms)) return 0;
  return ms;
}

}  // namespace flashdesk::ports
