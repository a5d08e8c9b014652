// WriteDevice against a scripted link: the exact exchange and window trace,
// the 600 polls, and the judgement of the confirmation's answer.
#include <gtest/gtest.h>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

constexpr int32_t kExtent404 = 0x1D000400;  // image length 0x404: 512 + 512 + 4

TEST(WriteDevice, Image404WritesThreeBlocksVerifiesAndConfirms) {
  ClientRig rig;
  FakeDevice device;
  device.Attach(rig.link);
  const FlashImage image = MakeImage(kExtent404, Pattern);  // the last word is 0xFF
  rig.window.progressValue = 1200;                          // as an erase leaves the bar

  ASSERT_TRUE(WriteDevice(rig.ctx, image));

  const std::vector<std::string> expected = {"caption Programming",
                                             "progress max 2.0078125",
                                             "events",
                                             "progress 0",
                                             "events",
                                             "send 02 00 80 00 00 00 00 9D +512",
                                             "events",
                                             "get 20 -> 2",
                                             "progress 1",
                                             "events",
                                             "send 02 00 80 00 00 02 00 9D +512",
                                             "events",
                                             "get 20 -> 2",
                                             "progress 2",
                                             "events",
                                             "send 22 00 01 00 00 04 00 9D",
                                             "events",
                                             "get 20 -> 2",
                                             "caption Verifing",
                                             "progress max 2.0078125",
                                             "progress 0",
                                             "events",
                                             "send 01 00 80 00 00 00 00 9D",
                                             "events",
                                             "get 5000 -> 521",
                                             "progress 0",
                                             "send 01 00 80 00 00 02 00 9D",
                                             "events",
                                             "get 5000 -> 521",
                                             "progress 1",
                                             "send 01 00 01 00 00 04 00 9D",
                                             "events",
                                             "get 5000 -> 13",
                                             "progress 2",
                                             "caption Verify SUCCESS",
                                             "send 08 00 01 01 04 04 00 00",
                                             "events",
                                             "get 10 -> 2"};
  EXPECT_EQ(rig.window.trace, expected);
  // The blocks' data bytes went out as they are in the image.
  EXPECT_EQ(Bytes(rig.link.requests[1].begin() + 8, rig.link.requests[1].end()),
            Bytes(image.ProgramImage.begin() + 512, image.ProgramImage.begin() + 1024));
  EXPECT_TRUE(
      std::equal(device.flash.begin(), device.flash.begin() + 0x404, image.ProgramImage.begin()));
  // Three 10 ms poll sleeps, three verify waits and the confirmation's wait.
  EXPECT_EQ(rig.clock.slept, 3u * 10 + 4u * 300);
}

TEST(WriteDevice, ALastWordWithDataGoesOutAsAWrite) {
  ClientRig rig;
  FakeDevice device;
  device.Attach(rig.link);
  FlashImage image = MakeImage(kExtent404, Pattern);
  image.ProgramImage[0x403] = 0x00;
  ASSERT_TRUE(WriteDevice(rig.ctx, image));
  EXPECT_EQ(rig.link.requests[2],
            (Bytes{0x02, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x9D, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST(WriteDevice, AnAllBlankImageSendsOnlyBlankBlockRequests) {
  ClientRig rig;
  FakeDevice device;
  device.Attach(rig.link);
  FlashImage image;
  image.ImageExtent = 0x1D000600;  // 0x604 bytes of 0xFF: four blocks
  ASSERT_TRUE(WriteDevice(rig.ctx, image));
  ASSERT_GE(rig.link.requests.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rig.link.requests[k].size(), 8u);
    EXPECT_EQ(rig.link.requests[k][0], kCmdBlankBlock);
  }
}

TEST(WriteDevice, TheBlockReplyMayComeAtPoll600ButNoLater) {
  for (int misses : {599, 600}) {
    SCOPED_TRACE(misses);
    ClientRig rig;
    rig.window.recordEvents = false;
    FakeDevice device;
    device.Attach(rig.link);
    int gets = 0;
    // A small image: one block. The first `misses` polls find nothing; some
    // come back as framing errors or empty packets, all count as missing.
    rig.link.onGet = [&](const Bytes& request, int32_t) {
      static const int32_t kMisses[] = {FRAMELINK_TIMEOUT, FRAMELINK_BAD_CHECKSUM, 0,
                                        FRAMELINK_OVERFLOW};
      if (request[0] == kCmdWrite && gets < misses) return FakeLink::Code(kMisses[gets++ % 4]);
      return device.Answer(request);
    };
    const FlashImage image = MakeImage(0x1D000010, Pattern);
    const bool written = WriteDevice(rig.ctx, image);
    EXPECT_EQ(written, misses < 600);
    if (written) continue;
    EXPECT_EQ(rig.link.Count("GetPacket"), 600u);
    EXPECT_EQ(rig.link.Count("SendPacket"), 1u);  // no verify, no CmdVerifyOk
    EXPECT_EQ(rig.window.caption, "Programming");
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.window.eventCount, 1 + 1 + 600);
    EXPECT_EQ(rig.clock.slept, 6000u);
  }
}

TEST(WriteDevice, AFailedVerifyEndsWithoutTheConfirmation) {
  ClientRig rig;
  FakeDevice device;
  device.Attach(rig.link);
  const FlashImage image = MakeImage(kExtent404, Pattern);
  // Block 1 is never read back.
  rig.link.onGet = [&](const Bytes& request, int32_t) {
    if (request[0] == kCmdRead && request[5] == 0x02) return FakeLink::Code(FRAMELINK_TIMEOUT);
    return device.Answer(request);
  };
  EXPECT_FALSE(WriteDevice(rig.ctx, image));
  for (const Bytes& request : rig.link.requests) EXPECT_NE(request[0], kCmdVerifyOk);
  EXPECT_EQ(rig.window.caption, "Verifing");
}

struct ConfirmCase {
  const char* name;
  std::vector<FakeLink::Reply> answers;  // the GetPacket results after CmdVerifyOk
  bool accepted;
  size_t attempts;
};

TEST(WriteDevice, JudgesTheConfirmationAnswer) {
  const ConfirmCase cases[] = {
      {"status 08", {FakeLink::Frame({0x08})}, true, 1},
      {"status 00", {FakeLink::Frame({0x00})}, true, 1},
      {"refused E", {FakeLink::Frame({0x45})}, false, 1},
      {"refused G", {FakeLink::Frame({0x47, 0x00})}, false, 1},
      {"time-out ends at once", {FakeLink::Code(FRAMELINK_TIMEOUT)}, false, 1},
      {"sum error ends at once", {FakeLink::Code(FRAMELINK_BAD_CHECKSUM)}, false, 1},
      {"empty packet retries", {FakeLink::Code(0), FakeLink::Frame({0x08})}, true, 2},
      {"three empty packets", {FakeLink::Code(0), FakeLink::Code(0), FakeLink::Code(0)}, false, 3},
  };
  const FlashImage image = MakeImage(0x1D000004, Pattern);  // one 8-byte block
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    FakeDevice device;
    std::deque<FakeLink::Reply> answers(c.answers.begin(), c.answers.end());
    size_t attempts = 0;
    rig.link.onGet = [&](const Bytes& request, int32_t) {
      if (request[0] != kCmdVerifyOk) return device.Answer(request);
      ++attempts;
      FakeLink::Reply reply = answers.empty() ? FakeLink::Code(FRAMELINK_TIMEOUT) : answers.front();
      if (!answers.empty()) answers.pop_front();
      return reply;
    };
    EXPECT_EQ(WriteDevice(rig.ctx, image), c.accepted);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(rig.window.caption, "Verify SUCCESS");
    EXPECT_EQ(rig.window.trace.back(),
              "get 10 -> " + std::to_string(c.answers[attempts - 1].result));
  }
}

}  // namespace
}  // namespace flashdesk::testing
