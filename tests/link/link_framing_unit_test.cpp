// The framing over in-memory ports, for what a terminal cannot show: where
// the yields fall, and a write or read that fails at a given byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/framelink.h"
#include "link/memory_port.h"

namespace framelink {
namespace {

using Bytes = std::vector<uint8_t>;

// Records writes and yields in order, as "55 55 09 y 00 y ...".
class TracePort final : public BytePort {
 public:
  // Gives no input; the tests that use this port only send.
  ReadResult ReadByte() override { return {ReadStatus::kTimeout, 0}; }
  bool WriteByte(uint8_t byte) override {
    // Two hex digits, a space and the closing zero.
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", byte);
    trace += text;
    return true;
  }
  void Yield() override { trace += "y "; }
  std::string trace;
};

// The start bytes and the escape byte get no yield of their own: an escaped 0x04 is traced as "05
// 04 y", with both bytes written before the yield.
TEST(SendFrame, YieldsAfterEachPayloadByteTheChecksumAndTheEndByteOnly) {
  struct Case {
    const char* name;
    Bytes payload;
    const char* trace;
  };
  const Case cases[] = {
      {"plain", {0x09, 0x00, 0x02, 0x00}, "55 55 55 55 09 y 00 y 02 y 00 y F5 y 04 y "},
      {"escaped payload byte", {0x04}, "55 55 55 55 05 04 y FC y 04 y "},
      {"escaped checksum", {0xAB}, "55 55 55 55 AB y 05 55 y 04 y "},
      {"empty", {}, "55 55 55 55 00 y 04 y "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracePort port;
    EXPECT_EQ(SendFrame(port, c.payload.data(), static_cast<uint16_t>(c.payload.size())),
              static_cast<int32_t>(c.payload.size()));
    EXPECT_EQ(port.trace, c.trace);
  }
}

// The limit is the number of writes that succeed. It runs from 0 to 8 for a frame of nine bytes,
// so each byte fails once, the end byte included, and nothing may be written after the failure.
TEST(SendFrame, StopsAtTheFirstFailedWrite) {
  const Bytes payload = {0x04, 0x10};  // escaped byte, plain byte, then sum 0xEC
  const Bytes frame = {0x55, 0x55, 0x55, 0x55, 0x05, 0x04, 0x10, 0xEC, 0x04};
  for (size_t limit = 0; limit < frame.size(); ++limit) {
    SCOPED_TRACE(limit);
    MemoryPort port;
    port.SetWriteLimit(limit);
    EXPECT_EQ(SendFrame(port, payload.data(), 2), FRAMELINK_IO_ERROR);
    EXPECT_EQ(port.Written(), Bytes(frame.begin(), frame.begin() + static_cast<long>(limit)));
  }
}

TEST(ReceiveFrame, FailedReadEndsTheCallWhereverItHappens) {
  // The read fails in turn on an untouched line, before a start byte, inside a frame and right
  // after an escape.
  const Bytes streams[] = {{}, {0x12}, {0x55, 0x01}, {0x55, 0x01, 0x05}};
  for (const Bytes& stream : streams) {
    SCOPED_TRACE(stream.size());
    MemoryPort port(stream);
    port.SetAfterInput(ReadStatus::kFailed);
    Bytes buffer(17);
    EXPECT_EQ(ReceiveFrame(port, buffer.data(), 16), FRAMELINK_IO_ERROR);
    EXPECT_EQ(port.Consumed(), stream.size());
  }
}

// A failure of the port ends the call despite the ten attempts allowed. The one request is 4 start
// bytes + 4 payload bytes + checksum + end byte = 10.
TEST(SendReceive, EndsAtOnceWhenTheSendOrTheReadFails) {
  Bytes buffer = {0x09, 0x00, 0x02, 0x00, 0, 0, 0, 0};
  MemoryPort failedRead;
  failedRead.SetAfterInput(ReadStatus::kFailed);
  EXPECT_EQ(SendReceive(failedRead, buffer.data(), 4, 7, 10), FRAMELINK_IO_ERROR);
  EXPECT_EQ(failedRead.Written().size(), 10u) << "one request only";

  MemoryPort failedWrite;
  // The fourth start byte fails, so the call must end before it reads anything.
  failedWrite.SetWriteLimit(3);
  EXPECT_EQ(SendReceive(failedWrite, buffer.data(), 4, 7, 10), FRAMELINK_IO_ERROR);
  EXPECT_EQ(failedWrite.Reads(), 0u);
}

TEST(ReceiveFrame, LargestMaximumStillBoundsTheBuffer) {
  // 65536 data bytes fill maximum + 1 exactly; the next one is refused.
  Bytes stream = {0x55};
  // One start byte and 65537 data bytes, one more than the buffer holds.
  stream.resize(1 + 0x10001, 0x01);
  MemoryPort port(stream);
  Bytes buffer(0x10000);
  // The limit 0xFFFF + 1 = 0x10000 does not fit in 16 bits; kept in such a type it would wrap to
  // 0.
  EXPECT_EQ(ReceiveFrame(port, buffer.data(), 0xFFFF), FRAMELINK_OVERFLOW);
  // The refused byte has been read as well, so it is gone from the port.
  EXPECT_EQ(port.Consumed(), stream.size());
}

}  // namespace
}  // namespace framelink
