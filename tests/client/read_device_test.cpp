// ReadDevice, and the first poll of a shortened read wait, against a
// scripted link.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

void AnswerReadsFrom(FakeLink& link, const std::vector<uint8_t>& flash) {
  link.onGet = [&flash](const Bytes& request, int32_t) { return ReadReply(request, flash); };
}

TEST(ReadDevice, ReadsEveryBlockIntoTheOutput) {
  ClientRig rig;
  const FlashImage image = MakeImage(0x1D000404, Pattern);
  AnswerReadsFrom(rig.link, image.ProgramImage);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadDevice(rig.ctx, 0x404, out));
  ASSERT_EQ(out.size(), 0x404u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), image.ProgramImage.begin()));
  EXPECT_EQ(rig.link.Count("SendPacket"), 3u);
  EXPECT_EQ(rig.window.caption, "Read SUCCESS");
  EXPECT_FLOAT_EQ(rig.window.progressMax, 2.0078125f);
}

TEST(ReadDevice, AReplyWithoutAllItsBytesEndsTheRead) {
  ClientRig rig;
  // Header and 4 of 8 flash bytes, with its checksum byte.
  rig.link.onGet = [](const Bytes& request, int32_t) {
    Bytes payload(request.begin(), request.begin() + 8);
    payload.insert(payload.end(), {1, 2, 3, 4});
    return FakeLink::Frame(payload);
  };
  std::vector<uint8_t> out;
  EXPECT_FALSE(ReadDevice(rig.ctx, 8, out));
  EXPECT_EQ(rig.window.caption, "Read ERROR");
}

TEST(ReadDevice, RefusesALengthThatIsNoWholeNumberOfWords) {
  ClientRig rig;
  std::vector<uint8_t> out;
  EXPECT_FALSE(ReadDevice(rig.ctx, 6, out));
  EXPECT_FALSE(ReadDevice(rig.ctx, 0, out));
  EXPECT_EQ(rig.link.calls.size(), 0u);
}

// With a shortened wait the first poll still waits until the request and
// the reply have crossed the line, so it does not start inside the reply.
TEST(ReadDevice, AShortWaitFirstWaitsForTheExchangeOnTheLine) {
  struct Case {
    int32_t bitRate;
    uint32_t readWait;
    uint32_t firstPollAfter;  // ms from the attempt's start
  };
  const Case cases[] = {
      {115200, 0, 48},  // (16 + 512 + 32) bytes at 10 bits: 48.6 ms
      {115200, 100, 100},
      {9600, 0, 300},  // longer than the attempt: capped at its 300 ms
      {0, 0, 0},       // bit rate unknown: no extra wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitRate) + " bit/s, wait " + std::to_string(c.readWait));
    ClientRig rig;
    rig.device.LinkBitRate = c.bitRate;
    rig.ctx.readWaitMs = c.readWait;
    const FlashImage image = MakeImage(0x1D000200, Pattern);
    std::optional<uint32_t> firstPoll;
    const uint32_t start = rig.clock.now;
    rig.link.onGet = [&](const Bytes& request, int32_t) {
      if (!firstPoll) firstPoll = rig.clock.now - start;
      return ReadReply(request, image.ProgramImage);
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReadDevice(rig.ctx, 0x200, out));
    ASSERT_TRUE(firstPoll.has_value());
    EXPECT_GE(*firstPoll, c.firstPollAfter);
    EXPECT_LE(*firstPoll, c.firstPollAfter + 2);
  }
}

}  // namespace
}  // namespace flashdesk::testing
