#include "client/read_block.h"

#include <algorithm>

#include "client/arrival_clock.h"
#include "client/failure_note.h"
#include "client/tick_wait.h"
#include "link/framelink.h"

namespace flashdesk::detail {
namespace {

constexpr int64_t kBitsPerByte = 10;
constexpr int64_t kMsPerSecond = 1000;
// Start bytes, checksum and end byte of both frames, and room for escapes.
constexpr int64_t kFramingBytes = 32;
// The fewest bytes a reply frame adds on the line to what GetPacket stores:
// one start byte and the end byte, nothing escaped.
constexpr int32_t kFewestFrameBytes = 2;

struct Collected {
  int32_t result = 0;
  // The device's reply came but was not taken whole: cut off at a gap, its
  // rest then failing the sum check, or shorter than the block. It will not
  // come again unless it is asked for again.
  bool lost = false;
};

bool LostReply(int32_t result, int32_t n) {
  if (result == FRAMELINK_BAD_CHECKSUM || result == FRAMELINK_OVERFLOW) return true;
  return result >= 0 && result < n + kReadReplyOverhead;
}

// The first poll of a shortened wait: it must not start while the reply is
// arriving, because a poll inside the reply gives up at the first 5 ms gap
// in it (a busy machine, a USB adapter's latency timer) and loses the frame.
// Where the port says how many bytes are waiting, it starts once the
// fewest bytes the whole reply can take are there; otherwise once the
// exchange's time on the line is over.
void WaitForTheReply(TavixContext& ctx, uint32_t start, int32_t n) {
  if (ctx.arrival) {
    const uint32_t elapsed = TicksSince(start, ctx.clock.TickCount());
    if (elapsed >= kReadWaitMs) return;
    ctx.arrival->WaitForBytes(n + kReadReplyOverhead + kFewestFrameBytes, ctx.device.LinkBitRate,
                              kReadWaitMs - elapsed);
    return;
  }
  WaitSince(ctx.clock, start,
            std::min(std::max(ctx.readWaitMs, ReadExchangeLineTimeMs(ctx.device, n)), kReadWaitMs));
}

// One attempt to collect a block's reply. At the standard wait this is one
// GetPacket after kReadWaitMs. With a shorter wait the reply is polled for
// until the attempt's kReadWaitMs are over, or until a reply is seen lost.
Collected CollectReadReply(TavixContext& ctx, uint8_t* buffer, int32_t n, ResultTally& tally) {
  ctx.window.ProcessPendingEvents();
  const uint32_t start = ctx.clock.TickCount();
  if (ctx.readWaitMs >= kReadWaitMs) {
    WaitSince(ctx.clock, start, kReadWaitMs);
    const int32_t result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kReadReplyMaximum);
    if (result <= 0) tally.Add(result);
    return {result, false};
  }
  WaitForTheReply(ctx, start, n);
  for (;;) {
    const int32_t result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kReadReplyMaximum);
    if (result <= 0) tally.Add(result);
    if (result >= n + kReadReplyOverhead) return {result, false};
    if (LostReply(result, n)) return {result, true};
    if (HasElapsed(ctx.clock, start, kReadWaitMs)) return {result, false};
    ctx.clock.Sleep(kWaitStepMs);
  }
}

int32_t SendReadRequest(TavixContext& ctx, uint8_t* buffer, int32_t k, int32_t n) {
  const int32_t length = BuildReadRequest(buffer, k, n);
  return ctx.link.SendPacket(ctx.device.LinkHandle, buffer, length);
}

}  // namespace

uint32_t ReadExchangeLineTimeMs(const TavixDevice& device, int32_t n) {
  if (device.LinkBitRate <= 0) return 0;
  const int64_t bytes = 2 * kRequestHeaderLength + n + kFramingBytes;
  return static_cast<uint32_t>(bytes * kBitsPerByte * kMsPerSecond / device.LinkBitRate + 1);
}

// The request goes once, as the window sends it. With a shortened wait, a
// reply seen lost is asked for again at the start of the next attempt (the
// same request), so that a reply split on its way costs one attempt rather
// than the block; never more requests than attempts. A block asked for
// again may still get the first answer as well: the spare one is dropped
// before the next block, which would otherwise take it as its own.
int32_t ReadBlock(TavixContext& ctx, uint8_t* buffer, int32_t k, int32_t n) {
  SendReadRequest(ctx, buffer, k, n);
  Collected collected;
  bool askedAgain = false;
  FailureReport report{Failure::kReadUnanswered, k,
                       kVirtualBase + static_cast<uint32_t>(k) * kBlockSize};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (collected.lost) {
      SendReadRequest(ctx, buffer, k, n);
      askedAgain = true;
    }
    collected = CollectReadReply(ctx, buffer, n, report.tally);
    ++report.tries;
    if (collected.result > 0 && !collected.lost) break;
  }
  const int32_t result = collected.result;
  if (result < n + kReadReplyOverhead) {
    if (result > 0) report.failure = Failure::kReadTooShort;
    report.lastResult = result;
    report.got = result;
    report.expected = n + kReadReplyOverhead;
    NoteFailure(ctx, report);
  } else if (askedAgain) {
    DiscardLateReplies(ctx);
  }
  return result;
}

}  // namespace flashdesk::detail
