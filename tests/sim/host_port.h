// The host's end of a simulated device's port, with plain read and write:
// opened raw, written whole, read until the bytes satisfy a test or a
// deadline passes (never a sleep).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "tests/sim/wire.h"

namespace flashdesk::sim::testing {

class HostPort {
 public:
  explicit HostPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (fd_ < 0) return;
    termios raw{};
    ::tcgetattr(fd_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  ~HostPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool Open() const { return fd_ >= 0; }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }

  // Reads until `enough` holds for everything read so far, the port fails,
  // or `deadline` passes. Sets `failed` when a read failed or hung up.
  Bytes ReadUntil(const std::function<bool(const Bytes&)>& enough,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!enough(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Reads until the bytes hold `frames` whole frames.
  Bytes ReadFrames(size_t frames, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return ReadUntil(
        [frames](const Bytes& got) {
          const Received r = Decode(got);
          return r.frames.size() + static_cast<size_t>(r.badFrames) >= frames && r.complete;
        },
        deadline);
  }

  // Reads whatever comes within `window`.
  Bytes ReadFor(std::chrono::milliseconds window) {
    return ReadUntil([](const Bytes&) { return false; }, window);
  }

  int Fd() const { return fd_; }
  bool failed = false;

 private:
  int fd_;
};

}  // namespace flashdesk::sim::testing
