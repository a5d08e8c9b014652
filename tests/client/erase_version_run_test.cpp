// EraseDevice, ReadVersion and RunApplication against a scripted link.
#include <gtest/gtest.h>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

// The request goes out before the window changes, and "progress 1" still runs against the old
// maximum, here 0.5; the range of 1200 follows only after an events turn. The whole trace is
// compared, so swapping any two unlike steps fails the test.
TEST(EraseDevice, AReplyAtTheFirstPollFillsTheBar) {
  ClientRig rig;
  rig.window.progressMax = 0.5f;  // as a short write leaves it
  rig.link.getReplies = {FakeLink::Frame({0x03})};
  ASSERT_TRUE(EraseDevice(rig.ctx));
  const std::vector<std::string> expected = {
      "send 03 00 01 00",  "caption Erasing",      "progress 1", "events",
      "progress max 1200", "progress 0",           "events",     "get 10 -> 2",
      "progress 1200",     "caption Erase SUCCESS"};
  EXPECT_EQ(rig.window.trace, expected);
}

TEST(EraseDevice, PollsUpTo1200TimesWithoutPause) {
  struct Case {
    const char* name;
    int misses;
    bool erased;
    float finalValue;
    size_t polls;
  };
  // Both cases end at poll 1200. In the first, 1199 misses leave the reply for the last permitted
  // poll; in the second, 1200 misses use up the polls, the reply queued behind them is never
  // fetched, and the bar is left at 600, half its range.
  const Case cases[] = {
      {"reply at poll 1200", 1199, true, 1200, 1200},
      {"no reply", 1200, false, 600, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    rig.window.recordEvents = false;
    rig.window.recordProgress = false;
    // Time-outs, framing errors and empty packets all count as missing.
    const int32_t kMisses[] = {FRAMELINK_TIMEOUT, FRAMELINK_BAD_CHECKSUM, 0};
    // Cycling through the codes makes 1199 misses out of 400 time-outs, 400 bad checksums and 399
    // empty packets; if one kind ended the polling, the poll count would fall short.
    for (int i = 0; i < c.misses; ++i)
      rig.link.getReplies.push_back(FakeLink::Code(kMisses[i % 3]));
    rig.link.getReplies.push_back(FakeLink::Frame({0x03}));
    EXPECT_EQ(EraseDevice(rig.ctx), c.erased);
    EXPECT_EQ(rig.link.Count("GetPacket"), c.polls);
    EXPECT_EQ(rig.window.progressValue, c.finalValue);
    EXPECT_EQ(rig.window.progressMax, 1200.0f);
    EXPECT_EQ(rig.window.caption, c.erased ? "Erase SUCCESS" : "Erase ERROR");
    // One events turn precedes the polling and each poll adds one.
    EXPECT_EQ(rig.window.eventCount, 1 + static_cast<int>(c.polls));
    EXPECT_EQ(rig.clock.sleeps, 0u);
  }
}

// The size and id expected after the call; failing cases repeat the preset 99 and 5, so a failed
// read must leave both untouched.
struct VersionCase {
  const char* name;
  FakeLink::Reply reply;
  std::string text;
  int32_t flashSize;
  uint8_t deviceId;
  Failure failure;
};

TEST(ReadVersion, DecodesTheReply) {
  // The size is the first four bytes, lowest first and signed: 00 00 08 00 is 0x00080000, or
  // 524288. Bytes 4 and 5 are the version in decimal, byte 6 is the id (0x2A is 42), and an eighth
  // byte such as 0x99 is ignored.
  const VersionCase cases[] = {
      {"example", FakeLink::Frame({0x00, 0x00, 0x08, 0x00, 0x01, 0x02, 0x2A}), "Corvax BL V1.2",
       524288, 42, Failure::kNone},
      {"two digits", FakeLink::Frame({0x00, 0x00, 0x02, 0x00, 10, 0, 7, 0x99}), "Corvax BL V10.0",
       131072, 7, Failure::kNone},
      {"negative size", FakeLink::Frame({0x00, 0x00, 0x00, 0x80, 255, 255, 1}),
       "Corvax BL V255.255", -2147483647 - 1, 1, Failure::kNone},
      // A reply without all seven bytes is no version reply: the fields it
      // does not reach would be read from the request and zeros. The
      // erase's reply arriving late is one (V252.0, 65539 bytes, id 0).
      {"erase reply", FakeLink::Frame({0x03, 0x00, 0x01, 0x00}), "", 99, 5,
       Failure::kVersionTooShort},
      {"six bytes", FakeLink::Frame({0x00, 0x00, 0x08, 0x00, 0x01, 0x02}), "", 99, 5,
       Failure::kVersionTooShort},
      {"no reply", FakeLink::Code(FRAMELINK_NO_REPLY), "", 99, 5, Failure::kVersionUnanswered},
      {"empty packet", FakeLink::Code(0), "", 99, 5, Failure::kVersionUnanswered},
      {"send failed", FakeLink::Code(FRAMELINK_IO_ERROR), "", 99, 5, Failure::kVersionUnanswered},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig(99);
    rig.device.DeviceId = 5;
    rig.link.sendGetReplies = {c.reply};
    FailureReport report;
    rig.ctx.report = &report;
    EXPECT_EQ(ReadVersion(rig.ctx), c.text);
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_EQ(rig.device.DeviceFlashSize, c.flashSize);
    EXPECT_EQ(rig.device.DeviceId, c.deviceId);
    // Fatal, because calls[0] below needs an entry.
    ASSERT_EQ(rig.link.calls.size(), 1u);
    const FakeLink::Call& call = rig.link.calls[0];
    EXPECT_EQ(call.function, "SendGetPacket");
    EXPECT_EQ(call.handle, 7);
    EXPECT_EQ(call.bytes, (Bytes{0x09, 0x00, 0x02, 0x00}));
    EXPECT_EQ(call.maximum, 16);
    EXPECT_EQ(call.attempts, 10);
    // Only the link call: no caption, no progress, no events.
    EXPECT_EQ(rig.window.trace, std::vector<std::string>{"SendGetPacket"});
  }
}

// The caption changes even though the send fails, so it is no proof that the device has left the
// boot loader.
TEST(RunApplication, SendsSixZeroBytesAndAwaitsNothing) {
  ClientRig rig;
  rig.link.sendResult = FRAMELINK_IO_ERROR;  // a failed send goes unnoticed
  RunApplication(rig.ctx);
  EXPECT_EQ(rig.window.trace,
            (std::vector<std::string>{"send 00 00 00 00 00 00", "caption Switched to Run Mode"}));
}

}  // namespace
}  // namespace flashdesk::testing
