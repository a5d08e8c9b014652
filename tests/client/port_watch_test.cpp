// What the link decorators do around the link for real adapters: a port that
// vanished ends the procedures' waits at once and is named; a reply that an
// adapter hands over in two parts is read whole.
#include "client/port_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/boot_loader_client.h"
#include "client/settling_link.h"
#include "tests/client/client_rig.h"
#include "tests/support/pty_pair.h"

namespace flashdesk {
namespace {

using testing::Bytes;
using testing::FakeClock;
using testing::FakeLink;
using testing::PtyPair;

// A link whose every call fails, as on a port whose adapter was unplugged,
// over a pseudo-terminal opened by the link whose device end is gone or not.
TEST(PortWatch, AVanishedPortEndsTheWaitsAtOnceAndIsNamed) {
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "the port is gone" : "the port is there");
    PtyPair pair;
    BoundLink bound;
    const int32_t handle = bound.OpenTavix(pair.DevicePath().c_str(), 115200, 5);
    ASSERT_GT(handle, 0);
    if (gone) pair.CloseMaster();
    FakeLink fake;
    fake.sendResult = FRAMELINK_IO_ERROR;
    fake.getDefault = FakeLink::Code(FRAMELINK_IO_ERROR);
    PortWatch watch;
    WatchedLink link(fake, watch);
    FakeClock inner;
    WatchedClock clock(inner, watch);
    testing::RecordingWindow window;
    window.recordEvents = false;
    window.recordProgress = false;
    TavixDevice device;
    device.LinkHandle = handle;
    device.DeviceFlashSize = 512 * 1024;
    FailureReport report;
    TavixContext ctx{link, window, clock, device, kReadWaitMs, &report};
    const FlashImage image = testing::MakeImage(0x1D000200, testing::Pattern);

    EXPECT_FALSE(WriteDevice(ctx, image));
    // The procedure's steps are the same either way: 600 polls of the block.
    EXPECT_EQ(fake.Count("GetPacket"), 600u);
    EXPECT_EQ(report.failure, Failure::kBlockUnanswered);
    EXPECT_EQ(report.tally.ioErrors, 600);
    EXPECT_EQ(watch.Lost(), gone);
    EXPECT_EQ(inner.sleeps, gone ? 0u : 600u);
    if (gone) {
      EXPECT_EQ(watch.Error(), "Input/output error");
    }
    bound.CloseTavix(handle);
  }
}

// The device sends a block's reply in two parts 12 ms apart, as an adapter
// whose latency timer ran out while the reply crossed the line hands it
// over; the link alone gives up at the first 5 ms without a byte.
TEST(SettlingLink, WaitsForAReplyHandedOverInTwoParts) {
  PtyPair pair;
  BoundLink bound;
  const int32_t handle = bound.OpenTavix(pair.DevicePath().c_str(), 115200, 5);
  ASSERT_GT(handle, 0);
  SettlingLink link(bound, SystemClock(), 50);
  uint8_t buffer[21] = {};
  EXPECT_EQ(link.GetPacket(handle, buffer, 20), FRAMELINK_TIMEOUT);  // a silent line

  const Bytes reply = {0x55, 0x55, 0x55, 0x55, 0x02, 0x00, 0x80,
                       0x00, 0x00, 0x02, 0x00, 0x9D, 0xDF, 0x04};
  std::thread device([&] {
    pair.Send(Bytes(reply.begin(), reply.begin() + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    pair.Send(Bytes(reply.begin() + 7, reply.end()));
  });
  const int32_t result = link.GetPacket(handle, buffer, 20);
  device.join();
  EXPECT_EQ(result, 9);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(reply.begin() + 4, reply.begin() + 12));
  bound.CloseTavix(handle);
}

}  // namespace
}  // namespace flashdesk
