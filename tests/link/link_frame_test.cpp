// The packet functions of framelink over a real pseudo-terminal: the exact
// bytes on the wire, the receiver's states and results, the retries of
// SendGetPacket as the device sees them, SyncTavix, and the 5 ms time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/link/link_fixture.h"

namespace flashdesk::testing {
namespace {

// Drives the packet functions on the port that the fixture opened, while the test reads and writes
// the device's end of the pair and compares exact bytes in both directions. Receiving tests mostly
// queue the device's bytes before the call, and sending tests read the wire after it. A second
// thread plays one end where both must run at once. The cases of a table share one open port, so
// each has to leave the line empty for the next. Receive buffers are mostly filled beforehand, so
// that a byte written out of place shows up.
constexpr uint8_t kFill = 0xEE;
// Bytes past the maximum + 1 that GetPacket may use; they must stay as filled.
constexpr size_t kGuard = 16;

// The block-request example and its frame.
const Bytes kRequest = {0x09, 0x00, 0x02, 0x00};
// The checksum brings the payload sum to 0 modulo 256: 0x09 + 0x02 = 0x0B, and 0x0B + 0xF5 =
// 0x100. The final 0x04 ends the frame, and no payload or checksum byte here needs an escape.
const Bytes kRequestFrame = Concat({kStart4, {0x09, 0x00, 0x02, 0x00, 0xF5, 0x04}});

// Control characters a cooked terminal would act on; a raw line carries them.
const Bytes kControlBytes = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1C, 0x7F, 0x00,
                             0xFF, 0x16, 0x0F, 0x15, 0x17, 0x12, 0x1A};

struct SendCase {
  const char* name;
  Bytes payload;
  // Everything the device must receive, from the four start bytes to the end byte.
  Bytes wire;
};

// A payload or checksum byte equal to 0x55, 0x05 or 0x04 goes out behind an escape byte 0x05. The
// checksum is taken over the payload without the escapes: 0x55 + 0x05 + 0x04 = 0x5E gives 0xA2,
// although six bytes carry those three values on the wire.
TEST_F(LinkTest, SendPacketPutsTheFrameOnTheWire) {
  const SendCase cases[] = {
      {"block request", kRequest, kRequestFrame},
      {"end byte escaped", {0x04}, Concat({kStart4, {0x05, 0x04, 0xFC, 0x04}})},
      {"checksum 0x55 escaped", {0xAB}, Concat({kStart4, {0xAB, 0x05, 0x55, 0x04}})},
      {"checksum 0x05 escaped", {0xFB}, Concat({kStart4, {0xFB, 0x05, 0x05, 0x04}})},
      {"checksum 0x04 escaped", {0xFC}, Concat({kStart4, {0xFC, 0x05, 0x04, 0x04}})},
      {"empty payload", {}, Concat({kStart4, {0x00, 0x04}})},
      {"every special value",
       {0x55, 0x05, 0x04},
       Concat({kStart4, {0x05, 0x55, 0x05, 0x05, 0x05, 0x04, 0xA2, 0x04}})},
      {"control bytes unchanged", kControlBytes, Concat({kStart4, kControlBytes, {0xAB, 0x04}})},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload = c.payload;
    EXPECT_EQ(SendPacket(handle, payload.data(), static_cast<int32_t>(payload.size())),
              static_cast<int32_t>(payload.size()));
    EXPECT_EQ(pty.Receive(c.wire.size()), c.wire);
  }
}

// 0x10004 & 0xFFFF is 4, and the result is that reduced length, not the argument. The marker frame
// shows that no further payload bytes followed.
TEST_F(LinkTest, SendPacketTakesTheLengthFromItsLow16Bits) {
  Bytes payload = kRequest;
  EXPECT_EQ(SendPacket(handle, payload.data(), 0x10004), 4);
  EXPECT_EQ(DeviceSawBeforeMarker(kRequestFrame.size()), kRequestFrame);
}

struct ReceiveCase {
  const char* name;
  Bytes wire;
  int32_t maximum;  // as passed: only its low 16 bits count
  // On success this counts the checksum too, so a payload of four bytes gives 5. Otherwise it is
  // one of the FRAMELINK_ codes.
  int32_t result;
  // What the buffer must begin with, also after an error, since bytes are stored as they arrive
  // and not held back until the checksum is known.
  Bytes stored;
};

// The sum begins at 255 and a start byte sets it to 0 and storing back to index 0. That is why
// {0x01, 0x04} passes without a start byte (255 + 1 = 256), while a lone end byte is a checksum
// error and {0x55, 0x04} gives 0. After an escape the next byte is data whatever its value, so an
// escaped 0x55 does not restart the frame.
TEST_F(LinkTest, GetPacketFollowsTheReceiverStates) {
  const Bytes reply = {0x55, 0x09, 0x00, 0x02, 0x00, 0xF5, 0x04};
  const ReceiveCase cases[] = {
      {"whole frame", reply, 16, 5, {0x09, 0x00, 0x02, 0x00, 0xF5}},
      {"exactly maximum + 1 fits", reply, 4, 5, {0x09, 0x00, 0x02, 0x00, 0xF5}},
      {"one byte too long", reply, 3, FRAMELINK_OVERFLOW, {0x09, 0x00, 0x02, 0x00}},
      {"maximum from low 16 bits", reply, 0x10003, FRAMELINK_OVERFLOW, {0x09, 0x00, 0x02, 0x00}},
      {"four start bytes, empty payload", Concat({kStart4, {0x00, 0x04}}), 16, 1, {0x00}},
      {"bytes before start dropped", {0x12, 0x34, 0x55, 0x01, 0xFF, 0x04}, 16, 2, {0x01, 0xFF}},
      {"no start byte: sum from 255", {0x01, 0x04}, 16, 1, {0x01}},
      {"end byte alone", {0x04}, 16, FRAMELINK_BAD_CHECKSUM, {}},
      {"empty frame", {0x55, 0x04}, 16, 0, {}},
      {"sum error", {0x55, 0x09, 0x04}, 16, FRAMELINK_BAD_CHECKSUM, {0x09}},
      {"escaped start byte is data", {0x55, 0x05, 0x55, 0xAB, 0x04}, 16, 2, {0x55, 0xAB}},
      {"escaped end byte is data", {0x55, 0x05, 0x04, 0xFC, 0x04}, 16, 2, {0x04, 0xFC}},
      {"escaped escape is data", {0x55, 0x05, 0x05, 0xFB, 0x04}, 16, 2, {0x05, 0xFB}},
      {"escaped plain byte", {0x55, 0x05, 0x10, 0xF0, 0x04}, 16, 2, {0x10, 0xF0}},
      {"escape before any start", {0x05, 0x55, 0xAC, 0x04}, 16, 2, {0x55, 0xAC}},
      {"start byte restarts", {0x55, 0x01, 0x55, 0xFF, 0x01, 0x04}, 16, 2, {0xFF, 0x01}},
      {"too long before any start",
       {0x01, 0x02, 0x03, 0x07},
       2,
       FRAMELINK_OVERFLOW,
       {0x01, 0x02, 0x03}},
      {"control bytes unchanged", Concat({{0x55}, kControlBytes, {0xAB, 0x04}}), 16,
       static_cast<int32_t>(kControlBytes.size() + 1), Concat({kControlBytes, {0xAB}})},
      {"silent line", {}, 16, FRAMELINK_TIMEOUT, {}},
      {"silence inside a frame", {0x55, 0x01, 0x02}, 16, FRAMELINK_TIMEOUT, {0x01, 0x02}},
      {"silence after an escape", {0x55, 0x01, 0x05}, 16, FRAMELINK_TIMEOUT, {0x01}},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSends(c.wire);
    // Reduces the maximum as GetPacket does: 0x10003 becomes 3, which gives 3 + 1 + 16 = 20 bytes.
    const size_t size = (static_cast<uint32_t>(c.maximum) & 0xFFFF) + 1 + kGuard;
    Bytes buffer(size, kFill);
    EXPECT_EQ(GetPacket(handle, buffer.data(), c.maximum), c.result);
    Bytes expected = c.stored;
    // Comparing the full buffer also checks the guard bytes and the unused room behind the stored
    // bytes.
    expected.resize(size, kFill);
    EXPECT_EQ(buffer, expected);
    // Whatever the case left unread must not leak into the next one.
    Bytes drain(64);
    // One call may not be enough: after "one byte too long" the end byte is still queued, so the
    // first call here gives a checksum error and only the second one times out.
    while (GetPacket(handle, drain.data(), 63) != FRAMELINK_TIMEOUT) {
    }
  }
}

// Both frames are queued before the first call, so a receiver that read past the end byte would
// lose the start of the second frame.
TEST_F(LinkTest, GetPacketStopsAtTheEndByte) {
  DeviceSends({0x55, 0x01, 0xFF, 0x04, 0x55, 0x02, 0xFE, 0x04});
  Bytes buffer(8, kFill);
  EXPECT_EQ(GetPacket(handle, buffer.data(), 7), 2);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(GetPacket(handle, buffer.data(), 7), 2);
  EXPECT_EQ(buffer[0], 0x02);
}

// Joined, the two pieces would be a valid frame. Nothing is carried over a time-out, though: the
// second call stores from index 0 again and sums from 255, so 255 + 2 + 0 + 245 = 502, which
// leaves 0xF6.
TEST_F(LinkTest, FrameCutBySilenceReachesTheNextCallAsBytesBeforeAStart) {
  DeviceSends({0x55, 0x09, 0x00});
  Bytes buffer(17, kFill);
  EXPECT_EQ(GetPacket(handle, buffer.data(), 16), FRAMELINK_TIMEOUT);
  // 255 + 02 + 00 + F5 is not 0 modulo 256.
  DeviceSends({0x02, 0x00, 0xF5, 0x04});
  EXPECT_EQ(GetPacket(handle, buffer.data(), 16), FRAMELINK_BAD_CHECKSUM);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x02, 0x00, 0xF5, kFill}));
}

TEST_F(LinkTest, FrameInPiecesWithShortGapsArrivesWhole) {
  const Bytes pieces[] = {{0x55, 0x55, 0x09}, {0x00, 0x02}, {0x00}, {0xF5, 0x04}};
  // A loaded machine may stall the device thread past 5 ms: that attempt
  // then times out, which is right, and the next one is tried.
  constexpr int kTries = 5;
  bool whole = false;
  for (int attempt = 0; attempt < kTries && !whole; ++attempt) {
    // The pieces have to arrive while GetPacket is already waiting; queued beforehand, they would
    // have no gaps.
    std::thread device([&] {
      for (const Bytes& piece : pieces) {
        pty.Send(piece);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    Bytes buffer(17, kFill);
    int32_t result = GetPacket(handle, buffer.data(), 16);
    // Joining first means that all pieces of this attempt have been sent, so the draining below
    // can remove them before the next attempt.
    device.join();
    if (result == 5) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{0x09, 0x00, 0x02, 0x00, 0xF5}));
      whole = true;
    } else {
      EXPECT_EQ(result, FRAMELINK_TIMEOUT);
      while (GetPacket(handle, buffer.data(), 16) != FRAMELINK_TIMEOUT) {
      }
    }
  }
  EXPECT_TRUE(whole);
}

// The lower bound catches a call that returns without waiting. The upper one is wide, so a busy
// machine does not fail the test but a call that hangs for seconds does.
TEST_F(LinkTest, SilentLineTimesOutAfterAbout5Ms) {
  Bytes buffer(17);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetPacket(handle, buffer.data(), 16), FRAMELINK_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(LinkTest, SendGetPacketOnASilentLineSendsTheRequestEveryAttempt) {
  Bytes buffer = kRequest;
  // One buffer holds the request and then the reply, so it needs room for the maximum + 1 = 17
  // bytes, not just the four of the request.
  buffer.resize(17, kFill);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 16, 10), FRAMELINK_NO_REPLY);
  Bytes tenRequests;
  for (int i = 0; i < 10; ++i) {
    tenRequests = Concat({tenRequests, kRequestFrame});
  }
  EXPECT_EQ(DeviceSawBeforeMarker(tenRequests.size()), tenRequests);
}

// The attempt count also comes from the low 16 bits, so 0x10000 means 0 attempts.
TEST_F(LinkTest, SendGetPacketWithNoAttemptsSendsNothing) {
  Bytes buffer = kRequest;
  buffer.resize(17, kFill);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 16, 0), FRAMELINK_NO_REPLY);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 16, 0x10000), FRAMELINK_NO_REPLY);
  EXPECT_EQ(DeviceSawBeforeMarker(0), Bytes{});
}

// The first reply sums to 0xAA and fails; the second, 0x0A + 0x0B + 0xEB = 0x100, passes. Five
// stored bytes have by then replaced the four of the request, so the second attempt can only match
// if the request is kept apart from the buffer. Both replies are queued early, so sending must not
// discard waiting input.
TEST_F(LinkTest, SendGetPacketSendsTheSameRequestAfterABadReply) {
  // The bad reply is stored over the request before the second attempt.
  DeviceSends({0x55, 0x11, 0x22, 0x33, 0x44, 0x00, 0x04, 0x55, 0x0A, 0x0B, 0xEB, 0x04});
  Bytes buffer = kRequest;
  buffer.resize(17, kFill);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 16, 10), 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{0x0A, 0x0B, 0xEB}));
  EXPECT_EQ(DeviceSawBeforeMarker(2 * kRequestFrame.size()),
            Concat({kRequestFrame, kRequestFrame}));
}

// The first attempt has to time out before a second request exists to be answered. The remaining
// attempts give room for an answer that comes late.
TEST_F(LinkTest, SendGetPacketTriesAgainAfterSilence) {
  std::thread device([&] {
    // Ignore the first request; answer the second.
    EXPECT_EQ(pty.Receive(kRequestFrame.size()), kRequestFrame);
    EXPECT_EQ(pty.Receive(kRequestFrame.size()), kRequestFrame);
    pty.Send({0x55, 0x0A, 0x0B, 0xEB, 0x04});
  });
  Bytes buffer = kRequest;
  buffer.resize(17, kFill);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 16, 10), 3);
  device.join();
}

// With a maximum of 2, three bytes are stored and 0xFA is refused. The fourth buffer byte is still
// the request's own 0x00. Unlike silence or a bad checksum, an overlong reply uses up no further
// attempts.
TEST_F(LinkTest, SendGetPacketEndsAtOnceOnAnOverlongReply) {
  DeviceSends({0x55, 0x01, 0x02, 0x03, 0xFA, 0x04});
  Bytes buffer = kRequest;
  buffer.resize(4 + kGuard, kFill);
  EXPECT_EQ(SendGetPacket(handle, buffer.data(), 4, 2, 10), FRAMELINK_OVERFLOW);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x01, 0x02, 0x03, 0x00}));
  EXPECT_EQ(DeviceSawBeforeMarker(kRequestFrame.size()), kRequestFrame);
}

struct SyncCase {
  const char* name;
  Bytes answer;
  int32_t result;
  // What the caller's byte holds afterwards: the answer, or 0x55 when none came.
  uint8_t byte;
};

TEST_F(LinkTest, SyncTavixSendsOneStartByteAndReportsTheAnswer) {
  const SyncCase cases[] = {
      {"silent line", {}, 0, 0x55},
      {"device answers", {0x3C}, 1, 0x3C},
      {"any answer counts, even 0", {0x00}, 1, 0x00},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSends(c.answer);
    // Differs from every expected value, so a byte left unwritten fails the case.
    uint8_t byte = 0xEE;
    EXPECT_EQ(SyncTavix(handle, &byte), c.result);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(pty.Receive(1), Bytes{0x55});
  }
}

// Fills the line from the program's side until the system takes no more,
// and returns how many bytes that took.
size_t FillLine(int slave) {
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  const Bytes chunk(4096, 0xAA);
  size_t filled = 0;
  for (;;) {
    ssize_t n = ::write(slave, chunk.data(), chunk.size());
    // The descriptor no longer blocks, so a full line makes the write fail, and that ends the
    // loop. A write may take only part of a chunk, hence the sum of the results.
    if (n <= 0) {
      return filled;
    }
    filled += static_cast<size_t>(n);
  }
}

TEST_F(LinkTest, LongFrameWaitsForTheDeviceToDrainAFullLine) {
  // The line is full before the first byte, so every write has to wait for
  // the device to read; the longest payload doubles on the wire besides.
  const size_t filled = FillLine(pty.Slave());
  ASSERT_GT(filled, 0u);
  Bytes payload(0xFFFF, 0x55);
  int32_t result = 0;
  // SendPacket cannot finish until the device reads, so it runs beside the reading below. The
  // result may be looked at only after the join.
  std::thread host(
      [&] { result = SendPacket(handle, payload.data(), static_cast<int32_t>(payload.size())); });
  // The filler was queued first and arrives first. The frame adds 4 + 2 * 65535 + 3 = 131077
  // bytes.
  Bytes wire(filled, 0xAA);
  wire.insert(wire.end(), kStart4.begin(), kStart4.end());
  for (size_t i = 0; i < payload.size(); ++i) {
    wire.push_back(0x05);
    wire.push_back(0x55);
  }
  // 65535 x 0x55 sums to 0xAB modulo 256, so the checksum is 0x55, escaped.
  wire = Concat({wire, {0x05, 0x55, 0x04}});
  Bytes got = pty.Receive(wire.size(), std::chrono::seconds(60));
  host.join();
  EXPECT_EQ(result, 0xFFFF);
  // Compared as a plain condition, so that a failure prints two counts and not the contents of
  // both vectors.
  EXPECT_TRUE(got == wire) << "received " << got.size() << " of " << wire.size() << " bytes";
}

}  // namespace
}  // namespace flashdesk::testing
