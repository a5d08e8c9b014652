// WriteDevice: sends the image block by block (stop and wait), reads it back
// with VerifyDevice, and closes with CmdVerifyOk.
#include "client/boot_loader_client.h"
#include "client/failure_note.h"
#include "client/image_blocks.h"
#include "client/tick_wait.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

constexpr int kBlockReplyPolls = 600;
constexpr uint32_t kBlockPollSleepMs = 10;
constexpr int32_t kBlockReplyMaximum = 20;
constexpr int kConfirmAttempts = 3;
constexpr uint32_t kConfirmWaitMs = 300;
constexpr int32_t kConfirmReplyMaximum = 10;

// Polls for the reply to block k; its content is not examined.
bool AwaitBlockReply(TavixContext& ctx, uint8_t* buffer, int32_t k) {
  FailureReport report{Failure::kBlockUnanswered, k,
                       kVirtualBase + static_cast<uint32_t>(k) * kBlockSize};
  for (int poll = 0; poll < kBlockReplyPolls; ++poll) {
    ctx.window.ProcessPendingEvents();
    ctx.clock.Sleep(kBlockPollSleepMs);
    const int32_t result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kBlockReplyMaximum);
    if (result > 0) return true;
    ++report.tries;
    report.lastResult = result;
    report.tally.Add(result);
  }
  detail::NoteFailure(ctx, report);
  return false;
}

bool WriteBlocks(TavixContext& ctx, const FlashImage& image, int32_t imageLength, uint8_t* buffer) {
  int32_t k = 0;
  for (int32_t remaining = imageLength; remaining > 0;) {
    const int32_t n = detail::BlockLength(remaining);
    const int32_t length = BuildWriteRequest(buffer, image, k, n);
    ctx.window.SetProgressValue(static_cast<float>(k));
    ctx.window.ProcessPendingEvents();
    remaining -= n;
    ctx.link.SendPacket(ctx.device.LinkHandle, buffer, length);
    if (!AwaitBlockReply(ctx, buffer, k)) return false;
    ++k;
  }
  return true;
}

// Sends CmdVerifyOk and judges the answer. Only a packet without content
// (result 0) leads to another attempt; a time-out or a framing error ends
// the attempts, unlike the verify's.
bool Confirm(TavixContext& ctx, int32_t imageLength, uint8_t* buffer) {
  detail::NoteStep(ctx, Step::kConfirm);
  const int32_t length = BuildVerifyOkRequest(buffer, imageLength);
  ctx.link.SendPacket(ctx.device.LinkHandle, buffer, length);
  int32_t result = 0;
  FailureReport report{Failure::kConfirmUnanswered};
  for (int attempt = 0; attempt < kConfirmAttempts && result == 0; ++attempt) {
    ctx.window.ProcessPendingEvents();
    detail::WaitSince(ctx.clock, ctx.clock.TickCount(), kConfirmWaitMs);
    result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kConfirmReplyMaximum);
    ++report.tries;
    if (result <= 0) report.tally.Add(result);
  }
  if (result > 0 && buffer[0] != kConfirmRefusedE && buffer[0] != kConfirmRefusedG) return true;
  if (result > 0) {
    report.failure = Failure::kConfirmRefused;
    report.got = buffer[0];
  }
  report.lastResult = result;
  detail::NoteFailure(ctx, report);
  return false;
}

}  // namespace

bool WriteDevice(TavixContext& ctx, const FlashImage& image) {
  detail::NoteStep(ctx, Step::kWrite);
  const int32_t imageLength = ImageLength(image);
  if (!detail::ImageLengthUsable(image, imageLength)) return false;
  if (!CheckImageSize(ctx, image)) return false;

  ctx.window.SetOperationCaption(texts::kCaptionProgramming);
  // The value is left where it stands (after an erase, above this maximum):
  // the first block sets it to 0.
  ctx.window.SetProgressMaximum(detail::BlockCount(imageLength));
  ctx.window.ProcessPendingEvents();

  detail::BlockBuffer buffer{};
  if (!WriteBlocks(ctx, image, imageLength, buffer.data())) return false;
  if (!VerifyDevice(ctx, image)) return false;
  return Confirm(ctx, imageLength, buffer.data());
}

}  // namespace flashdesk
