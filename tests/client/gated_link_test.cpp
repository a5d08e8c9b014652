// The gate that the window shuts when it closes mid-procedure and the
// station shuts when the operator interrupts the boards: open, everything
// passes; shut, nothing reaches the port but what its user asked for, each
// call answers what that user's procedures are to meet, and no wait takes
// time.
#include "client/gated_link.h"

#include <gtest/gtest.h>

#include "client/tick_wait.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"

namespace flashdesk::testing {
namespace {

struct GateCase {
  const char* user;
  ShutAnswers answers;
  int32_t close;                      // CloseTavix's result once shut
  int32_t sendGet;                    // SendGetPacket's result once shut
  std::vector<std::string> reaching;  // the calls that still reach the link once shut
};

const GateCase kGateCases[] = {
    {"the window's shut-down", {}, FRAMELINK_IO_ERROR, FRAMELINK_IO_ERROR, {}},
    {"the station's interruption",
     {.sendGetPacket = FRAMELINK_NO_REPLY, .closeReachesLink = true},
     1,
     FRAMELINK_NO_REPLY,
     {"CloseTavix"}},
};

TEST(GatedLink, OpenPassesEverythingShutAnswersForItsUser) {
  for (const GateCase& c : kGateCases) {
    SCOPED_TRACE(c.user);
    FakeLink inner;
    inner.sendGetReplies = {FakeLink::Frame({0x01})};
    Gate gate;
    GatedLink link(inner, gate, c.answers);
    uint8_t buffer[8] = {0x09};
    uint8_t byte = 0;

    EXPECT_EQ(link.OpenTavix("PORT", 115200, 5), 7);
    EXPECT_EQ(link.SendPacket(7, buffer, 1), 1);
    EXPECT_EQ(link.GetPacket(7, buffer, 4), FRAMELINK_TIMEOUT);
    EXPECT_EQ(link.SendGetPacket(7, buffer, 1, 4, 3), 2);
    EXPECT_EQ(link.SyncTavix(7, &byte), 1);
    EXPECT_EQ(link.CloseTavix(7), 1);
    EXPECT_EQ(inner.calls.size(), 6u);

    gate.Shut();
    inner.calls.clear();
    EXPECT_EQ(link.OpenTavix("PORT", 115200, 5), FRAMELINK_IO_ERROR);
    EXPECT_EQ(link.SendPacket(7, buffer, 1), FRAMELINK_IO_ERROR);
    EXPECT_EQ(link.GetPacket(7, buffer, 4), FRAMELINK_IO_ERROR);
    EXPECT_EQ(link.SendGetPacket(7, buffer, 1, 4, 3), c.sendGet);
    EXPECT_EQ(link.SyncTavix(7, &byte), 0);
    EXPECT_EQ(link.CloseTavix(7), c.close);
    EXPECT_EQ(inner.CallNames(), c.reaching);
  }
}

TEST(GatedClock, OnceShutNoWaitSleepsAndEachEndsAtItsNextReading) {
  FakeClock inner(5000);
  Gate gate;
  GatedClock clock(inner, gate);
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(start, 5000u);
  detail::WaitSince(clock, start, 300);
  EXPECT_EQ(inner.slept, 300u);

  // A wait begun before the gate shut ends as well.
  const uint32_t begun = clock.TickCount();
  gate.Shut();
  const uint64_t readings = inner.readings;
  detail::WaitSince(clock, begun, 1000);
  clock.Sleep(50);
  EXPECT_EQ(inner.slept, 300u);
  EXPECT_EQ(inner.readings, readings);
  // Waits of up to a second, the longest the procedures make, end at once.
  const uint32_t shutStart = clock.TickCount();
  EXPECT_TRUE(detail::HasElapsed(clock, shutStart, 1000));
}

}  // namespace
}  // namespace flashdesk::testing
