// A pseudo-terminal pair for tests and benchmarks: the program under test
// opens DevicePath() as its serial port, and the test plays the device on
// the other end (the master), writing what the device sends and reading what
// it was sent, with deadlines instead of sleeps.
//
// The pair stays alive for the fixture's lifetime: a descriptor of the
// device path is held open so that the line does not hang up between the
// program's opens and closes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace flashdesk::testing {

class PtyPair {
 public:
  using Bytes = std::vector<uint8_t>;
  using Clock = std::chrono::steady_clock;
  // Long enough for a loaded machine; only a failing test ever waits it out.
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      Fail("cannot make a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
      Fail("cannot name the pseudo-terminal");
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      Fail("cannot open " + path_);
    }
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  }

  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) {
      ::close(slave_);
    }
  }

  // The name the program under test opens.
  const std::string& DevicePath() const { return path_; }
  // The device's end of the line.
  int Master() const { return master_; }
  // A descriptor of the program's side, for inspecting its terminal settings.
  int Slave() const { return slave_; }

  // The device goes away: the program's reads and writes fail from now on.
  void CloseMaster() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  // The device sends these bytes (all of them, waiting while the line is full).
  void Send(const Bytes& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        throw std::runtime_error("device write failed");
      } else {
        pollfd watch{master_, POLLOUT, 0};
        ::poll(&watch, 1, 100);
      }
    }
  }

  // Reads until count bytes have come or the deadline passes; returns what came.
  Bytes Receive(size_t count, std::chrono::milliseconds deadline = kDefaultDeadline) const {
    Bytes got;
    const auto end = Clock::now() + deadline;
    uint8_t chunk[4096];
    while (got.size() < count) {
      size_t want = std::min(sizeof chunk, count - got.size());
      ssize_t n = ::read(master_, chunk, want);
      if (n > 0) {
        got.insert(got.end(), chunk, chunk + n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd watch{master_, POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(left.count()) + 1);
    }
    return got;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    if (master_ >= 0) {
      ::close(master_);
    }
    throw std::runtime_error(what);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace flashdesk::testing
