// The clock that waits for replies by their arrival on the port: a sleep
// ends as soon as a byte is waiting, with the tick counter moved on by the
// rest of it; and the procedures make the same requests and take the same
// replies as on the clock that sleeps its full time; a block's reply read
// back is waited for whole.
#include "client/arrival_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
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

// A reply of known length is waited for whole, and left on the port for the
// read; a wait that cannot be met runs its time, and one with no port or a
// failed one ends at once for the read to report.
TEST(ArrivalClock, WaitsForAWholeReplyWithoutReadingIt) {
  struct Case {
    const char* name;
    size_t sent;  // bytes the device has sent before the wait
    int32_t wanted;
    uint32_t ms;
    bool portOpen;
    bool hungUp;
    bool runsItsTime;
  };
  const Case cases[] = {
      {"the whole reply waiting", 40, 40, kLongSleepMs, true, false, false},
      {"more than the reply waiting", 50, 40, kLongSleepMs, true, false, false},
      {"part of the reply waiting", 25, 40, 50, true, false, true},
      {"a silent line", 0, 40, 50, true, false, true},
      {"no port open", 0, 40, kLongSleepMs, false, false, false},
      {"the device gone", 0, 40, kLongSleepMs, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pair;
    BoundLink link;
    const int32_t openHandle = link.OpenTavix(pair.DevicePath().c_str(), 115200, 5);
    ASSERT_GT(openHandle, 0);
    if (c.sent > 0) {
      pair.Send(Bytes(c.sent, 0x5A));
      ASSERT_TRUE(ports::WaitForInput(openHandle, 5000));
    }
    if (c.hungUp) pair.CloseMaster();
    const int32_t handle = c.portOpen ? openHandle : 0;
    ArrivalClock clock(SystemClock(), handle);
    const auto start = Steady::now();
    clock.WaitForBytes(c.wanted, 115200, c.ms);
    const auto took = Steady::now() - start;
    if (c.runsItsTime) {
      // Measured on a millisecond counter, whose first reading may come
      // late in its millisecond.
      EXPECT_GE(took, std::chrono::milliseconds(c.ms - 1));
    } else {
      EXPECT_LT(took, kFarShorter);
    }
    if (!c.hungUp) {
      // The bytes wait until they are read (a pseudo-terminal may hand
      // them over in more than one part, so the count is awaited).
      const auto deadline = Steady::now() + std::chrono::seconds(5);
      while (ports::InputWaiting(openHandle) < static_cast<int64_t>(c.sent) &&
             Steady::now() < deadline) {
        ports::WaitForInput(openHandle, 5);
      }
      EXPECT_EQ(ports::InputWaiting(openHandle), static_cast<int64_t>(c.sent));
    }
    link.CloseTavix(openHandle);
  }
}

// An adapter whose latency timer (30 ms, longer than the link's read
// time-out) runs out while a block's reply crosses the line hands the reply
// over in parts. Without the hold-back being known, the verify still takes
// every reply whole, because it waits until the reply's bytes are there.
TEST(ArrivalClock, AReplyHandedOverInPartsIsReadWhole) {
  sim::Config config;
  config.bitRate = 115200;
  config.adapter.holdBackMs = 30;
  config.adapter.packetBytes = 510;
  sim::PtyDevice device(config);
  const FlashImage image = MakeImage(0x1D000600, Pattern);  // three blocks
  ASSERT_TRUE(
      device.LoadFlash(Bytes(image.ProgramImage.begin(), image.ProgramImage.begin() + 0x600 + 4)));
  BoundLink link;
  RecordingWindow window;
  window.recordEvents = false;
  TavixDevice state;
  state.LinkBitRate = config.bitRate;
  state.DeviceFlashSize = config.flashSize;
  state.LinkHandle = link.OpenTavix(device.Path().c_str(), state.LinkBitRate, 5);
  ASSERT_GT(state.LinkHandle, 0);
  ArrivalClock arrival(SystemClock(), state.LinkHandle);
  FailureReport report;
  TavixContext ctx{link, window, arrival, state, 0, &report};
  ctx.arrival = &arrival;
  EXPECT_TRUE(VerifyDevice(ctx, image)) << DescribeFailure(report);
  EXPECT_EQ(window.caption, "Verify SUCCESS");
  link.CloseTavix(state.LinkHandle);
  // A reply still lost is asked for again, never more often than the
  // block's attempts.
  std::map<uint32_t, int> requestsPerBlock;
  for (const Bytes& request : device.Requests()) {
    ASSERT_EQ(request[0], 0x01);
    ++requestsPerBlock[request[4] | request[5] << 8 | request[6] << 16];
  }
  ASSERT_EQ(requestsPerBlock.size(), 4u);
  for (const auto& [offset, requests] : requestsPerBlock) EXPECT_LE(requests, 3) << offset;
}

}  // namespace
}  // namespace flashdesk::testing
