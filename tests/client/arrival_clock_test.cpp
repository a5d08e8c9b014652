// The clock that waits for replies by their arrival on the port: a sleep
// ends as soon as a byte is waiting, with the tick counter moved on by the
// rest of it; and the procedures make the same requests and take the same
// replies as on the clock that sleeps its full time.
#include "client/arrival_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/boot_loader_client.h"
#include "client/forwarding_link.h"
#include "link/ports.h"
#include "sim/sim.h"
#include "tests/client/client_rig.h"
#include "tests/support/pty_pair.h"

namespace flashdesk::testing {
namespace {

using Steady = std::chrono::steady_clock;

// No sleep in these tests may run its time: a long one that did would show.
constexpr uint32_t kLongSleepMs = 60000;
constexpr auto kFarShorter = std::chrono::milliseconds(kLongSleepMs / 2);

TEST(ArrivalClock, ASleepEndsAsSoonAsAByteIsWaiting) {
  struct Case {
    const char* name;
    bool portOpen;
    bool byteWaiting;
    uint32_t advancePerReading;  // the inner clock's own running
    uint32_t sleepMs;
    uint32_t ticksMoved;  // on the arrival clock
    uint64_t innerSlept;
  };
  const Case cases[] = {
      // The rest of the sleep is skipped on the counter: a wait measured on
      // it ends with the sleep.
      {"a byte waiting", true, true, 0, kLongSleepMs, kLongSleepMs, 0},
      // The inner clock is a fake one: the real time a silent line took does
      // not show on it, and nothing is skipped.
      {"a silent line", true, false, 0, 20, 0, 0},
      {"no port open", false, true, 0, kLongSleepMs, kLongSleepMs, kLongSleepMs},
      // Over a shut gate the time passes by itself: nothing is waited for
      // (three readings of the inner clock: the sleep's two and the test's).
      {"time running by itself", true, false, 100000, kLongSleepMs, 300000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pair;
    BoundLink link;
    int32_t handle = link.OpenTavix(pair.DevicePath().c_str(), 115200, 5);
    ASSERT_GT(handle, 0);
    if (c.byteWaiting) {
      pair.Send({0x55});
      ASSERT_TRUE(ports::WaitForInput(handle, 5000));
    }
    const int32_t openHandle = handle;
    if (!c.portOpen) handle = 0;
    FakeClock inner;
    inner.advancePerReading = c.advancePerReading;
    ArrivalClock clock(inner, handle);
    const uint32_t before = clock.TickCount();
    const auto start = Steady::now();
    clock.Sleep(c.sleepMs);
    EXPECT_LT(Steady::now() - start, kFarShorter);
    EXPECT_EQ(clock.TickCount() - before, c.ticksMoved);
    EXPECT_EQ(inner.slept, c.innerSlept);
    // The byte is left for the read that follows.
    EXPECT_EQ(ports::InputWaiting(openHandle), c.byteWaiting ? 1 : 0);
    link.CloseTavix(openHandle);
  }
}

// Nothing on the line: the sleep is a wait for input that runs its time, as
// the procedures' polls need (600 of them bound a written block's reply).
TEST(ArrivalClock, OnASilentLineASleepRunsItsTime) {
  PtyPair pair;
  BoundLink link;
  const int32_t handle = link.OpenTavix(pair.DevicePath().c_str(), 115200, 5);
  ASSERT_GT(handle, 0);
  ArrivalClock clock(SystemClock(), handle);
  constexpr uint32_t kSleepMs = 20;
  const auto start = Steady::now();
  const uint32_t before = clock.TickCount();
  clock.Sleep(kSleepMs);
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(kSleepMs));
  EXPECT_GE(clock.TickCount() - before, kSleepMs);
  link.CloseTavix(handle);
}

// Passes every call on and writes down what crossed the line: each request
// sent and each reply taken (a result above 0), but not the polls that found
// nothing, whose number is what the clocks differ in.
class ExchangeLog final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    lines.push_back("send " + Hex(Bytes(payload, payload + length), 600));
    return ForwardingLink::SendPacket(handle, payload, length);
  }
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override {
    const int32_t result = ForwardingLink::GetPacket(handle, buffer, maximum);
    if (result > 0) lines.push_back("reply " + Hex(Bytes(buffer, buffer + result), 600));
    return result;
  }
  std::vector<std::string> lines;
};

std::vector<std::string> WriteThrough(bool arrival, const FlashImage& image) {
  sim::Config config;
  config.bitRate = 115200;
  sim::PtyDevice device(config);
  BoundLink bound;
  ExchangeLog link(bound);
  RecordingWindow window;
  window.recordEvents = false;
  TavixDevice state;
  state.LinkBitRate = 115200;
  state.DeviceFlashSize = config.flashSize;
  state.LinkHandle = link.OpenTavix(device.Path().c_str(), state.LinkBitRate, 5);
  EXPECT_GT(state.LinkHandle, 0);
  ArrivalClock arrivalClock(SystemClock(), state.LinkHandle);
  TavixContext ctx{link, window, arrival ? arrivalClock : SystemClock(), state, 0};
  EXPECT_TRUE(WriteDevice(ctx, image));
  EXPECT_EQ(window.caption, "Verify SUCCESS");
  link.CloseTavix(state.LinkHandle);
  return link.lines;
}

// Three blocks, the second blank: a write request, a blank-block request and
// a short one, three reads back and the confirmation, each with its reply.
TEST(ArrivalClock, TheWriteMakesTheSameExchangesAsWithFullSleeps) {
  FlashImage image = MakeImage(0x1D000404, Pattern);
  std::fill_n(image.ProgramImage.begin() + 0x200, 0x200, kErasedByte);
  const std::vector<std::string> slept = WriteThrough(false, image);
  const std::vector<std::string> arrived = WriteThrough(true, image);
  ASSERT_EQ(slept.size(), 2u * 7u);
  EXPECT_EQ(arrived, slept);
  EXPECT_EQ(slept[2].substr(0, 28), "send 22 00 80 00 00 02 00 9D");
  EXPECT_EQ(slept.back().substr(0, 6), "reply ");
}

}  // namespace
}  // namespace flashdesk::testing
