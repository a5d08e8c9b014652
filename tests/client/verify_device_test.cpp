// VerifyDevice against a scripted link: the exchange and trace, the three
// attempts, the first difference, replies too short, the tick counter's wrap
// and the shortened read wait, which asks again for a reply lost on its way.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

constexpr int32_t kExtent404 = 0x1D000400;

// A device whose flash equals `flash`; the reply to read request r (from 0)
// is taken from `script` when it names one.
struct ReadScript {
  std::vector<uint8_t> flash;
  std::map<size_t, std::vector<FakeLink::Reply>> perBlock;  // block -> replies per attempt

  void Attach(FakeLink& link) {
    link.onGet = [this](const Bytes& request, int32_t) {
      const size_t k =
          static_cast<size_t>(request[4] | request[5] << 8 | request[6] << 16) / kBlockSize;
      auto it = perBlock.find(k);
      if (it == perBlock.end() || it->second.empty()) return ReadReply(request, flash);
      FakeLink::Reply reply = it->second.front();
      it->second.erase(it->second.begin());
      return reply;
    };
  }
};

ReadScript FlashOf(const FlashImage& image) { return ReadScript{image.ProgramImage, {}}; }

TEST(VerifyDevice, Image404ReadsThreeBlocksAndSucceeds) {
  ClientRig rig;
  const FlashImage image = MakeImage(kExtent404, Pattern);
  ReadScript device = FlashOf(image);
  device.Attach(rig.link);
  rig.window.progressValue = 7;

  ASSERT_TRUE(VerifyDevice(rig.ctx, image));

  const std::vector<std::string> expected = {"caption Verifing",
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
                                             "caption Verify SUCCESS"};
  EXPECT_EQ(rig.window.trace, expected);
  EXPECT_EQ(rig.clock.slept, 3u * 300);
}

TEST(VerifyDevice, NamesTheFirstDifferingAddressAndStops) {
  ClientRig rig;
  const FlashImage image = MakeImage(kExtent404, Pattern);
  ReadScript device = FlashOf(image);
  device.flash[0x210] ^= 0x01;
  device.flash[0x211] ^= 0x01;  // a later difference is not reported
  device.Attach(rig.link);

  EXPECT_FALSE(VerifyDevice(rig.ctx, image));

  const std::vector<std::string> tail = {"send 01 00 80 00 00 02 00 9D", "events",
                                         "get 5000 -> 521",
                                         "message [Verify Error at 0x9D000210] buttons 0 title "
                                         "flashdesk",
                                         "caption Verify ERROR"};
  ASSERT_GE(rig.window.trace.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(rig.window.trace.end() - 5, rig.window.trace.end()), tail);
  EXPECT_EQ(rig.link.Count("SendPacket"), 2u);  // block 2 is not requested
}

TEST(VerifyDevice, TheExtraWordBeyondTheDataIsComparedToo) {
  ClientRig rig;
  const FlashImage image = MakeImage(0x1D000100, Pattern);  // length 0x104, last word 0xFF
  ReadScript device = FlashOf(image);
  device.flash[0x103] = 0x00;
  device.Attach(rig.link);
  EXPECT_FALSE(VerifyDevice(rig.ctx, image));
  EXPECT_EQ(rig.window.messages, (std::vector<std::string>{"Verify Error at 0x9D000103"}));
}

struct AttemptCase {
  const char* name;
  std::vector<int32_t> misses;  // results of the attempts before the good reply
  bool verified;
  size_t gets;  // GetPacket calls for the block
};

TEST(VerifyDevice, MakesUpToThreeAttemptsPerBlock) {
  const AttemptCase cases[] = {
      {"first attempt", {}, true, 1},
      {"third attempt", {FRAMELINK_TIMEOUT, FRAMELINK_BAD_CHECKSUM}, true, 3},
      {"empty packet counts as missing", {0, FRAMELINK_OVERFLOW}, true, 3},
      {"none in three", {FRAMELINK_TIMEOUT, 0, FRAMELINK_IO_ERROR}, false, 3},
  };
  const FlashImage image = MakeImage(0x1D000020, Pattern);  // one block
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    ReadScript device = FlashOf(image);
    for (int32_t miss : c.misses) device.perBlock[0].push_back(FakeLink::Code(miss));
    device.Attach(rig.link);
    EXPECT_EQ(VerifyDevice(rig.ctx, image), c.verified);
    EXPECT_EQ(rig.link.Count("GetPacket"), c.gets);
    EXPECT_EQ(rig.link.Count("SendPacket"), 1u);  // one request, however many attempts
    EXPECT_EQ(rig.clock.slept, c.gets * 300);
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.window.caption, c.verified ? "Verify SUCCESS" : "Verifing");
  }
}

// A reply must hold the header, all n flash bytes and the checksum byte. A
// shorter one would leave the comparison to bytes of the block before.
TEST(VerifyDevice, AReplyShorterThanTheBlockFailsQuietly) {
  struct Case {
    const char* name;
    size_t flashBytes;  // flash bytes in the reply payload of block 1
    bool verified;
  };
  const Case cases[] = {
      {"complete", 512, true},
      {"one byte short (result 8 + n)", 511, false},
      {"result exactly n", 512 - 9, false},
      {"header only", 0, false},
  };
  // Blocks 0 and 1 of the image are equal; the device's block 1 is not, so
  // the leftover bytes of block 0 would match.
  FlashImage image = MakeImage(0x1D000400 - 4, [](int32_t i) { return Pattern(i % kBlockSize); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    ReadScript device = FlashOf(image);
    std::fill_n(device.flash.begin() + 512 + static_cast<long>(c.flashBytes), 512 - c.flashBytes,
                0x00);
    const uint8_t header[] = {0x01, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x9D};
    Bytes payload(8 + c.flashBytes);
    std::copy_n(header, 8, payload.begin());
    std::copy_n(device.flash.begin() + 512, c.flashBytes, payload.begin() + 8);
    device.perBlock[1] = {FakeLink::Frame(payload)};
    device.Attach(rig.link);
    EXPECT_EQ(VerifyDevice(rig.ctx, image), c.verified);
    EXPECT_EQ(rig.link.Count("GetPacket"), 2u);
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.window.caption, c.verified ? "Verify SUCCESS" : "Verifing");
  }
}

TEST(VerifyDevice, WaitsTheFull300MsAcrossAWrapOfTheTickCounter) {
  const FlashImage image = MakeImage(0x1D000020, Pattern);
  for (uint32_t start : {0xFFFFFF00u, 0xFFFFFFFFu, 0x7FFFFF00u, 0xFFFFFED4u}) {
    SCOPED_TRACE(start);
    ClientRig rig;
    rig.clock.now = start;
    ReadScript device = FlashOf(image);
    device.perBlock[0] = {FakeLink::Code(FRAMELINK_TIMEOUT)};
    device.Attach(rig.link);
    std::vector<uint32_t> readAt;
    rig.link.onCall = [&](const FakeLink::Call& call) {
      if (call.function == "GetPacket") readAt.push_back(rig.clock.now);
    };
    ASSERT_TRUE(VerifyDevice(rig.ctx, image));
    ASSERT_EQ(readAt.size(), 2u);
    EXPECT_EQ(readAt[0], start + 300u);
    EXPECT_EQ(readAt[1], start + 600u);
  }
}

TEST(VerifyDevice, TheBusyWaitSleepsTheTimeStillToGo) {
  // No spinning on the counter, and one wake-up per wait rather than one per
  // millisecond: a reading that finds 7 ms gone sleeps the other 293.
  struct Case {
    uint32_t advancePerReading;
    uint64_t sleeps;
  };
  for (const Case c : {Case{0, 1}, Case{7, 1}, Case{400, 0}}) {
    SCOPED_TRACE(c.advancePerReading);
    ClientRig rig;
    rig.clock.advancePerReading = c.advancePerReading;
    const FlashImage image = MakeImage(0x1D000020, Pattern);
    ReadScript device = FlashOf(image);
    device.Attach(rig.link);
    ASSERT_TRUE(VerifyDevice(rig.ctx, image));
    EXPECT_EQ(rig.clock.sleeps, c.sleeps);
    EXPECT_LE(rig.clock.readings, 4u);
  }
}

TEST(VerifyDevice, AShorterReadWaitPollsWithinTheSameAttempts) {
  const FlashImage image = MakeImage(0x1D000020, Pattern);
  struct Case {
    const char* name;
    int misses;  // polls that find nothing before the reply
    bool verified;
    uint64_t slept;
  };
  const Case cases[] = {
      {"reply at once", 0, true, 20},
      {"reply after 5 polls", 5, true, 25},
      // Each attempt polls until its 300 ms are over: three attempts, 900 ms.
      {"no reply", 100000, false, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    rig.ctx.readWaitMs = 20;
    rig.window.recordEvents = false;
    ReadScript device = FlashOf(image);
    device.perBlock[0].assign(static_cast<size_t>(std::min(c.misses, 2000)),
                              FakeLink::Code(FRAMELINK_TIMEOUT));
    device.Attach(rig.link);
    EXPECT_EQ(VerifyDevice(rig.ctx, image), c.verified);
    EXPECT_EQ(rig.link.Count("SendPacket"), 1u);
    EXPECT_EQ(rig.clock.slept, c.slept);
    EXPECT_EQ(rig.window.eventCount, c.verified ? 2 : 4);  // set-up, then one per attempt
    EXPECT_EQ(rig.window.caption, c.verified ? "Verify SUCCESS" : "Verifing");
  }
}

// A reply split on its way (an adapter's latency timer, a busy machine) is
// read as a time-out at the gap and then its rest as a bad frame. With a
// shortened wait the next attempt asks for the block again, within the same
// three attempts; at the standard wait the request goes once, as ever.
TEST(VerifyDevice, AShorterReadWaitAsksAgainForAReplyLostOnItsWay) {
  enum Answer { kWhole, kSplit, kTwice };  // kTwice: whole, and a spare copy after it
  struct Case {
    const char* name;
    uint32_t readWait;
    std::vector<Answer> block0;  // the answers to block 0's requests, in turn
    bool verified;
    std::vector<size_t> requested;  // the block of each request sent
  };
  const Case cases[] = {
      {"split once", 20, {kSplit}, true, {0, 0, 1}},
      // The spare copy would be taken as block 1's reply if it were left.
      {"a spare answer after the one taken", 20, {kSplit, kTwice}, true, {0, 0, 1}},
      {"split at every attempt", 20, {kSplit, kSplit, kSplit}, false, {0, 0, 0}},
      {"standard wait", 300, {kSplit}, false, {0}},
  };
  const FlashImage image = MakeImage(0x1D000400 - 4, Pattern);  // two blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    rig.ctx.readWaitMs = c.readWait;
    rig.link.clock = &rig.clock;
    FailureReport report;
    rig.ctx.report = &report;
    std::vector<Answer> block0 = c.block0;
    std::deque<FakeLink::Reply> line;
    size_t answered = 0;
    std::vector<size_t> requested;
    rig.link.onGet = [&](const Bytes& request, int32_t) {
      if (rig.link.requests.size() > answered) {
        answered = rig.link.requests.size();
        const size_t k =
            static_cast<size_t>(request[4] | request[5] << 8 | request[6] << 16) / kBlockSize;
        requested.push_back(k);
        Answer answer = kWhole;
        if (k == 0 && !block0.empty()) {
          answer = block0.front();
          block0.erase(block0.begin());
        }
        if (answer == kSplit) {
          line.push_back(FakeLink::Code(FRAMELINK_TIMEOUT));
          line.push_back(FakeLink::Code(FRAMELINK_BAD_CHECKSUM));
        } else {
          line.push_back(ReadReply(request, image.ProgramImage));
          if (answer == kTwice) line.push_back(ReadReply(request, image.ProgramImage));
        }
      }
      if (line.empty()) return FakeLink::Code(FRAMELINK_TIMEOUT);
      FakeLink::Reply reply = line.front();
      line.pop_front();
      return reply;
    };
    EXPECT_EQ(VerifyDevice(rig.ctx, image), c.verified);
    EXPECT_EQ(requested, c.requested);
    EXPECT_TRUE(rig.window.messages.empty());
    EXPECT_EQ(rig.window.caption, c.verified ? "Verify SUCCESS" : "Verifing");
    if (!c.verified) {
      EXPECT_EQ(report.failure, Failure::kReadUnanswered);
      EXPECT_EQ(report.tally.badChecksums, static_cast<int>(c.block0.size()));
    }
  }
}

TEST(VerifyDevice, AShorterReadWaitStillEndsEachAttemptAt300MsOfSlowPolls) {
  // GetPacket on a silent line takes its 5 ms read time-out.
  ClientRig rig;
  rig.ctx.readWaitMs = 50;
  rig.link.onCall = [&](const FakeLink::Call& call) {
    if (call.function == "GetPacket") rig.clock.now += 5;
  };
  const FlashImage image = MakeImage(0x1D000020, Pattern);
  const uint32_t start = rig.clock.now;
  EXPECT_FALSE(VerifyDevice(rig.ctx, image));
  const uint32_t elapsed = rig.clock.now - start;
  EXPECT_GE(elapsed, 900u);
  EXPECT_LE(elapsed, 3u * (300 + 5 + 1));
}

}  // namespace
}  // namespace flashdesk::testing
