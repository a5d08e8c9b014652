// The check made before writing or verifying: the image must fit the
// device's program flash as the version reply reported it.
#include "client/tavix_comms.h"

namespace flashdesk {

bool CheckImageSize(TavixContext& ctx, const FlashImage& image) {
  if (ImageLength(image) <= ctx.device.DeviceFlashSize) return true;
  // Either answer ends the procedure: the box only informs.
  ctx.window.ShowMessage("Code Size is bigger than the available Flash memory", kButtonsOkCancel,
                         "Memory Size Error");
  return false;
}

}  // namespace flashdesk
