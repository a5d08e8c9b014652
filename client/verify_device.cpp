// VerifyDevice: reads the flash back block by block and compares it with the
// image, naming the first differing address.
#include "client/boot_loader_client.h"
#include "client/failure_note.h"
#include "client/image_blocks.h"
#include "client/read_block.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

// Position of the first byte of block k that differs from the image, or -1.
int32_t FirstDifference(const uint8_t* reply, const FlashImage& image, int32_t k, int32_t n) {
  const uint8_t* expected = image.ProgramImage.data() + static_cast<size_t>(k) * kBlockSize;
  for (int32_t i = 0; i < n; ++i) {
    if (reply[kRequestHeaderLength + i] != expected[i]) return i;
  }
  return -1;
}

void ReportDifference(TavixContext& ctx, const uint8_t* reply, const FlashImage& image, int32_t k,
                      int32_t i) {
  const uint32_t address =
      kVirtualBase + static_cast<uint32_t>(k) * kBlockSize + static_cast<uint32_t>(i);
  FailureReport report{Failure::kMismatch, k, address};
  report.got = reply[kRequestHeaderLength + i];
  report.expected =
      image.ProgramImage[static_cast<size_t>(k) * kBlockSize + static_cast<size_t>(i)];
  detail::NoteFailure(ctx, report);
  ctx.window.ShowErrorMessage(texts::VerifyErrorMessage(address), kButtonsOk);
  ctx.window.SetOperationCaption(texts::kCaptionVerifyError);
}

}  // namespace

bool VerifyDevice(TavixContext& ctx, const FlashImage& image) {
  detail::NoteStep(ctx, Step::kVerify);
  const int32_t imageLength = ImageLength(image);
  if (!detail::ImageLengthUsable(image, imageLength)) return false;
  if (!CheckImageSize(ctx, image)) return false;

  ctx.window.SetOperationCaption(texts::kCaptionVerifying);
  ctx.window.SetProgressMaximum(detail::BlockCount(imageLength));
  ctx.window.SetProgressValue(0);
  ctx.window.ProcessPendingEvents();

  detail::BlockBuffer buffer{};
  int32_t k = 0;
  for (int32_t remaining = imageLength; remaining >= 1; ++k) {
    const int32_t n = detail::BlockLength(remaining);
    // A reply without all n flash bytes and its checksum would leave part of
    // the comparison to bytes of an earlier block: it counts as too short.
    if (detail::ReadBlock(ctx, buffer.data(), k, n) < n + detail::kReadReplyOverhead) return false;
    const int32_t difference = FirstDifference(buffer.data(), image, k, n);
    if (difference >= 0) {
      ReportDifference(ctx, buffer.data(), image, k, difference);
      return false;
    }
    remaining -= n;
    ctx.window.SetProgressValue(static_cast<float>(k));
  }
  ctx.window.SetOperationCaption(texts::kCaptionVerifySuccess);
  return true;
}

}  // namespace flashdesk
