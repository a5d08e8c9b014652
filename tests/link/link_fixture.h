// A port opened through framelink on one end of a pseudo-terminal pair,
// with the test playing the device on the other end.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "link/framelink.h"
#include "tests/support/pty_pair.h"

namespace flashdesk::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

inline const Bytes kStart4 = {0x55, 0x55, 0x55, 0x55};

class LinkTest : public ::testing::Test {
 protected:
  static constexpr int32_t kBitRate = 115200;
  static constexpr int32_t kUnused = 5;

  void SetUp() override {
    handle = OpenTavix(pty.DevicePath().c_str(), kBitRate, kUnused);
    ASSERT_GT(handle, 0);
  }
  void TearDown() override {
    if (handle > 0) {
      CloseTavix(handle);
    }
  }

  // The device sends the bytes, and the test waits until all of them are
  // queued on the program's side, so a 5 ms read cannot miss them because
  // the kernel was slow to pass them across.
  void DeviceSends(const Bytes& bytes) {
    pty.Send(bytes);
    const auto end = PtyPair::Clock::now() + PtyPair::kDefaultDeadline;
    int queued = 0;
    while (::ioctl(pty.Slave(), FIONREAD, &queued) == 0 &&
           static_cast<size_t>(queued) < bytes.size() && PtyPair::Clock::now() < end) {
      pollfd watch{pty.Slave(), POLLIN, 0};
      ::poll(&watch, 1, 1);
    }
    ASSERT_GE(static_cast<size_t>(queued), bytes.size()) << "bytes did not reach the port";
  }

  // Sends a marker frame after everything else, and returns all the device
  // received up to and including it: what came before the marker is exactly
  // what the program sent, with nothing still in flight.
  Bytes DeviceSawBeforeMarker(size_t expected) {
    uint8_t marker = 0xA5;
    EXPECT_EQ(SendPacket(handle, &marker, 1), 1);
    const Bytes markerFrame = Concat({kStart4, {0xA5, 0x5B, 0x04}});
    Bytes got = pty.Receive(expected + markerFrame.size());
    if (got.size() < markerFrame.size() ||
        !std::equal(markerFrame.begin(), markerFrame.end(), got.end() - markerFrame.size())) {
      ADD_FAILURE() << "marker frame not last";
      return got;
    }
    got.resize(got.size() - markerFrame.size());
    return got;
  }

  PtyPair pty;
  int32_t handle = -1;
};

}  // namespace flashdesk::testing
