// The device against the real link library, the way the host connects: sync
// bytes until one is answered, then the version through SendGetPacket, paced
// and unpaced. Whatever sync answers are still on their way must not spoil
// the reply.
#include "link/framelink.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/sim.h"

namespace flashdesk::sim {
namespace {

constexpr int kSyncTries = 1000;

class FramelinkDeviceTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FramelinkDeviceTest, ConnectsAndReadsTheVersion) {
  Config config;
  config.bitRate = GetParam();
  PtyDevice device(config);
  const int32_t handle = OpenTavix(device.Path().c_str(), 115200, 5);
  ASSERT_GT(handle, 0);
  uint8_t byte = 0;
  int tries = 0;
  while (tries < kSyncTries && SyncTavix(handle, &byte) == 0) ++tries;
  EXPECT_LT(tries, kSyncTries);

  uint8_t buffer[17] = {0x09, 0x00, 0x02, 0x00};
  ASSERT_EQ(SendGetPacket(handle, buffer, 4, 16, 10), 8);
  const uint8_t expected[] = {0x00, 0x00, 0x08, 0x00, 0x01, 0x02, 0x2A, 0xCB};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buffer));

  // A lone sync byte right before a request: its answer, if it comes, is
  // only one more start byte in front of the reply.
  SyncTavix(handle, &byte);
  uint8_t erase[11] = {0x03, 0x00, 0x01, 0x00};
  ASSERT_EQ(SendPacket(handle, erase, 4), 4);
  // On a loaded machine a version reply may come later than the link's 5 ms
  // and SendGetPacket asks again: the spare reply comes first then.
  int32_t got = FRAMELINK_TIMEOUT;
  for (int poll = 0; poll < 1200 && !(got > 0 && erase[0] == 0x03); ++poll) {
    got = GetPacket(handle, erase, 10);
  }
  EXPECT_EQ(got, 5);
  EXPECT_EQ(erase[4], 0xFC);
  EXPECT_NE(CloseTavix(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(BitRates, FramelinkDeviceTest, ::testing::Values(0u, 115200u),
                         [](const auto& info) {
                           return info.param ? std::to_string(info.param) : std::string("unpaced");
                         });

}  // namespace
}  // namespace flashdesk::sim
