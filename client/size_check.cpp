// The check made before writing or verifying: the image must fit the
// device's program flash as the version reply reported it.
#include "client/boot_loader_client.h"
#include "client/failure_note.h"
#include "session/status_texts.h"

namespace flashdesk {

bool CheckImageSize(TavixContext& ctx, const FlashImage& image) {
  const int32_t imageLength = ImageLength(image);
  if (imageLength <= ctx.device.DeviceFlashSize) return true;
  FailureReport report{Failure::kImageTooLarge};
  report.expected = imageLength;
  report.got = ctx.device.DeviceFlashSize;
  detail::NoteFailure(ctx, report);
  // Either answer ends the procedure: the box only informs.
  ctx.window.ShowMessage(texts::kMessageCodeSize, kButtonsOkCancel, texts::kTitleMemorySize);
  return false;
}

}  // namespace flashdesk
