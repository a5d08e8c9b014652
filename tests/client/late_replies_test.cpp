// DiscardLateReplies against a scripted link whose GetPacket takes its 5 ms
// read time-out on a silent line.
#include <gtest/gtest.h>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

// Ten silent polls in a row, 50 ms at 5 ms each, end the discarding, and a reply or a damaged
// frame starts that count again. Three time-outs, a spare reply and ten more silent polls make 14.
TEST(DiscardLateReplies, DropsWhatArrivesUntilTheLineIsQuiet) {
  const FakeLink::Reply spare = FakeLink::Frame({0x00, 0x00, 0x08, 0x00, 0x01, 0x02, 0x2A});
  const FakeLink::Reply timeout = FakeLink::Code(FRAMELINK_TIMEOUT);
  struct Case {
    const char* name;
    std::vector<FakeLink::Reply> replies;  // then silence
    // Counts intact replies only, so a damaged frame prolongs the polling but leaves this at 0.
    int dropped;
    size_t polls;
  };
  const Case cases[] = {
      {"quiet line", {}, 0, 10},
      {"one spare reply", {spare}, 1, 11},
      {"a spare reply after a pause", {timeout, timeout, timeout, spare}, 1, 14},
      {"a damaged frame counts as activity", {FakeLink::Code(FRAMELINK_BAD_CHECKSUM)}, 0, 11},
      {"the port is gone", {FakeLink::Code(FRAMELINK_IO_ERROR)}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    rig.link.onCall = [&](const FakeLink::Call& call) {
      if (call.function == "GetPacket") rig.clock.now += 5;
    };
    rig.link.getReplies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(DiscardLateReplies(rig.ctx), c.dropped);
    EXPECT_EQ(rig.link.Count("GetPacket"), c.polls);
    EXPECT_EQ(rig.link.Count("SendPacket"), 0u);
  }
}

TEST(DiscardLateReplies, EndlessChatterStillEnds) {
  // Every poll finds a frame, so the line never falls quiet and only the limit of 1000 dropped
  // replies ends the loop.
  ClientRig rig;
  rig.link.getDefault = FakeLink::Frame({0x00});
  EXPECT_EQ(DiscardLateReplies(rig.ctx), 1000);
}

}  // namespace
}  // namespace flashdesk::testing
