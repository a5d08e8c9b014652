/*
 * Finds out why a port did not open by trying it again in steps: open, lock, read the line
 * settings. The first step that fails decides the problem, and Describe turns it into the user's
 * text. The probe sees the port as it is now, which may differ from the moment of the failed open.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/port_check.h"

namespace flashdesk::cli {
namespace {

struct ErrnoProblem {
  int error;
  OpenProblem problem;
};

// An errno without a row ends as Other with the system's own text, such as EISDIR for a folder.
constexpr ErrnoProblem kOpenErrors[] = {
    {ENOENT, OpenProblem::NoSuchDevice},    {ENXIO, OpenProblem::NoDeviceBehind},
    {ENODEV, OpenProblem::NoDeviceBehind},  {EACCES, OpenProblem::PermissionDenied},
    {EPERM, OpenProblem::PermissionDenied}, {EBUSY, OpenProblem::Busy},
};

// `detail` shows only in the NoDeviceBehind and Other texts; the rest drop it.
OpenDiagnosis Describe(OpenProblem problem, const std::string& path, const std::string& detail) {
  switch (problem) {
    case OpenProblem::NoName:
      return {problem,
              "no port name: --port needs COM1..COM9 or a device path ('flashdesk-cli ports' "
              "lists the serial ports)"};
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

// Closes the descriptor of the check.
struct Descriptor {
  int fd;
  ~Descriptor() {
    // A failed open leaves -1 here, which must not be closed. Closing also gives up the lock taken
    // by the check.
    if (fd >= 0) close(fd);
  }
};

}  // namespace

OpenDiagnosis DiagnoseOpenFailure(const std::string& path) {
  if (path.empty()) return Describe(OpenProblem::NoName, path, "");
  // O_NONBLOCK keeps the open from waiting for a modem's carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  Descriptor port{open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (port.fd < 0) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    for (const auto& entry : kOpenErrors) {
      if (entry.error == error) return Describe(entry.problem, path, std::strerror(error));
    }
    return Describe(OpenProblem::Other, path, std::strerror(error));
  }
  // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting. The lock is advisory: a
  // program that holds the port without flock is not noticed here.
  if (flock(port.fd, LOCK_EX | LOCK_NB) != 0) {
    return Describe(errno == EWOULDBLOCK ? OpenProblem::Busy : OpenProblem::Other, path,
                    std::strerror(errno));
  }
  termios settings{};
  // Only a terminal device has these settings; a plain file or /dev/null opens and locks but fails
  // here.
  if (tcgetattr(port.fd, &settings) != 0) return Describe(OpenProblem::NotSerial, path, "");
  return Describe(OpenProblem::Other, path, "the port refused its settings (bit rate?)");
}

}  // namespace flashdesk::cli
