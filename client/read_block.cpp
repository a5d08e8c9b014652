#include "client/read_block.h"

#include <algorithm>

#include "client/failure_note.h"
#include "client/tick_wait.h"

namespace flashdesk::detail {
namespace {

constexpr int64_t kBitsPerByte = 10;
constexpr int64_t kMsPerSecond = 1000;
// Start bytes, checksum and end byte of both frames, and room for escapes.
constexpr int64_t kFramingBytes = 32;

// One attempt to collect a block's reply. At the standard wait this is one
// GetPacket after kReadWaitMs. With a shorter wait the reply is polled for
// until the attempt's kReadWaitMs are over; the first poll still waits for
// the exchange's time on the line, because a poll that starts while the
// reply is arriving gives up at the first 5 ms gap inside it (a busy
// machine, a USB adapter's latency timer) and loses the frame.
int32_t CollectReadReply(TavixContext& ctx, uint8_t* buffer, int32_t n, ResultTally& tally) {
  ctx.window.ProcessPendingEvents();
  const uint32_t start = ctx.clock.TickCount();
  const bool standard = ctx.readWaitMs >= kReadWaitMs;
  const uint32_t wait =
      standard
          ? kReadWaitMs
          : std::min(std::max(ctx.readWaitMs, ReadExchangeLineTimeMs(ctx.device, n)), kReadWaitMs);
  WaitSince(ctx.clock, start, wait);
  for (;;) {
    const int32_t result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kReadReplyMaximum);
    if (result <= 0) tally.Add(result);
    if (result > 0 || standard || HasElapsed(ctx.clock, start, kReadWaitMs)) return result;
    ctx.clock.Sleep(kWaitStepMs);
  }
}

}  // namespace

uint32_t ReadExchangeLineTimeMs(const TavixDevice& device, int32_t n) {
  if (device.LinkBitRate <= 0) return 0;
  const int64_t bytes = 2 * kRequestHeaderLength + n + kFramingBytes;
  return static_cast<uint32_t>(bytes * kBitsPerByte * kMsPerSecond / device.LinkBitRate + 1);
}

int32_t ReadBlock(TavixContext& ctx, uint8_t* buffer, int32_t k, int32_t n) {
  const int32_t length = BuildReadRequest(buffer, k, n);
  ctx.link.SendPacket(ctx.device.LinkHandle, buffer, length);
  int32_t result = 0;
  FailureReport report{Failure::kReadUnanswered, k,
                       kVirtualBase + static_cast<uint32_t>(k) * kBlockSize};
  for (int attempt = 0; attempt < kReadAttempts && result <= 0; ++attempt) {
    result = CollectReadReply(ctx, buffer, n, report.tally);
    ++report.tries;
  }
  if (result < n + kReadReplyOverhead) {
    if (result > 0) report.failure = Failure::kReadTooShort;
    report.lastResult = result;
    report.got = result;
    report.expected = n + kReadReplyOverhead;
    NoteFailure(ctx, report);
  }
  return result;
}

}  // namespace flashdesk::detail
