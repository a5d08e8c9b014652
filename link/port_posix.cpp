// The POSIX backend of framelink: a serial device (or a pseudo-terminal)
// opened as a file descriptor, configured through termios, read with poll()
// for the 5 ms one-byte wait.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "link/handle_posix.h"
#include "link/port.h"
#include "link/port_posix_rate.h"
#include "link/port_posix_slice.h"
#include "platform/unique_fd.h"

namespace framelink {
namespace {

using flashdesk::UniqueFd;

struct SpeedEntry {
  int32_t bitRate;
  speed_t speed;
};

// The rates termios names; any other goes through SetArbitraryRate.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

const SpeedEntry* FindSpeed(int32_t bitRate) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.bitRate == bitRate) {
      return &entry;
    }
  }
  return nullptr;
}

// Handles are above 0: a descriptor 0 (standard input was closed) is moved
// to the lowest free number above it.
bool MoveAboveZero(UniqueFd& fd) {
  if (fd.Get() > 0) {
    return true;
  }
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 1);
  if (moved < 0) {
    return false;
  }
  fd.Reset(moved);
  return true;
}

// 8N1, raw bytes in both directions, no flow control, modem lines ignored
// and left alone on close, reads that never block (the wait is poll's).
void MakeRaw(termios& settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
#ifdef CRTSCTS
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

bool Configure(int fd, int32_t bitRate) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    return false;  // not a terminal: a regular file, /dev/null, a pipe, ...
  }
  MakeRaw(settings);
  const SpeedEntry* standard = FindSpeed(bitRate);
  if (standard != nullptr && (::cfsetispeed(&settings, standard->speed) != 0 ||
                              ::cfsetospeed(&settings, standard->speed) != 0)) {
    return false;
  }
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    return false;
  }
  return standard != nullptr || SetArbitraryRate(fd, static_cast<uint32_t>(bitRate));
}

// DTR and RTS held off. A device without modem lines (a pseudo-terminal)
// refuses the request; that is no reason to refuse the port.
bool LowerModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) == 0) {
    return true;
  }
  return errno == ENOTTY || errno == EINVAL;
}

// A USB serial adapter holds received bytes back until its latency timer
// runs out (16 ms by default on many), and a reply held back in two parts
// is lost to the 5 ms read time-out. Drivers that honour the low-latency
// flag shorten the hold-back (ftdi_sio to 1 ms). A port without these
// settings (a pseudo-terminal) or a driver that refuses them is used as it
// is: the request is a wish, not a condition of the open.
void RequestLowLatency(int fd) {
#ifdef ASYNC_LOW_LATENCY
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
    return;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &serial);
#else
  (void)fd;
#endif
}

int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int RemainingMs(int64_t deadlineNs) {
  int64_t left = deadlineNs - NowNs();
  if (left <= 0) {
    return 0;
  }
  return static_cast<int>((left + 999'999) / 1'000'000);
}

constexpr short kTroubleEvents = POLLERR | POLLHUP | POLLNVAL;

}  // namespace

int32_t PortOpen(const char* name, int32_t bitRate) {
  if (name == nullptr || bitRate <= 0) {
    return kNoHandle;
  }
  // Non-blocking, so that the open does not wait for a carrier and a write
  // that cannot go out at once comes back to wait in poll.
  UniqueFd fd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0 || !MoveAboveZero(fd)) {
    return kNoHandle;
  }
  // Exclusive access: the lock belongs to this open, so it holds against a
  // second open from this process as well as from any other, root included.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return kNoHandle;
  }
  if (!Configure(fd.Get(), bitRate) || !LowerModemLines(fd.Get())) {
    return kNoHandle;
  }
  RequestLowLatency(fd.Get());
  return HandleOf(fd.Release());
}

int32_t PortClose(int32_t handle) {
  if (handle <= 0) {
    return 0;
  }
  if (::close(DescriptorOf(handle)) == 0) {
    return 1;
  }
  // On Linux the descriptor is gone even when close is interrupted.
  return errno == EINTR ? 1 : 0;
}

ReadResult HandlePort::ReadByte() {
  if (handle_ <= 0) {
    return {ReadStatus::kFailed, 0};
  }
  const int fd = DescriptorOf(handle_);
  // The clock is read only once a wait begins: a byte already waiting costs
  // the one read call and nothing else.
  int64_t deadline = 0;
  short seen = 0;
  bool waited = false;
  for (;;) {
    // A waiting byte comes back from the first read; with VMIN and VTIME at
    // 0 a read with nothing waiting returns 0 at once.
    uint8_t byte = 0;
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) {
      return {ReadStatus::kByte, byte};
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return {ReadStatus::kFailed, 0};
    }
    if (n == 0 && (seen & kTroubleEvents) != 0) {
      return {ReadStatus::kFailed, 0};  // hung up: poll woke us and nothing came
    }
    if (!waited) {
      deadline = NowNs() + int64_t{kReadTimeoutMs} * 1'000'000;
    }
    const int waitMs = RemainingMs(deadline);
    if (waited && waitMs == 0) {
      return {ReadStatus::kTimeout, 0};
    }
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, waitMs);
    waited = true;
    if (ready < 0 && errno != EINTR) {
      return {ReadStatus::kFailed, 0};
    }
    if (ready == 0) {
      return {ReadStatus::kTimeout, 0};
    }
    seen = ready > 0 ? watch.revents : 0;
    if ((seen & POLLNVAL) != 0) {
      return {ReadStatus::kFailed, 0};
    }
  }
}

bool HandlePort::WriteByte(uint8_t byte) {
  if (handle_ <= 0) {
    return false;
  }
  const int fd = DescriptorOf(handle_);
  for (;;) {
    ssize_t n = ::write(fd, &byte, 1);
    if (n == 1) {
      return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
    // The output queue is full: sleep in poll until the port drains (or
    // fails) rather than trying again at once.
    pollfd watch{fd, POLLOUT, 0};
    int ready = ::poll(&watch, 1, -1);
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready > 0 && (watch.revents & POLLOUT) == 0 && (watch.revents & kTroubleEvents) != 0) {
      return false;
    }
  }
}

void PrepareSender() { AskForShortTimeSlices(); }

// Gives up the rest of the slice to any task that is ready. The sending
// thread asked for short slices, so on a busy machine a CPU-bound task gets
// the core back for a short slice at most, not for a whole default one.
void HandlePort::Yield() { ::sched_yield(); }

}  // namespace framelink
