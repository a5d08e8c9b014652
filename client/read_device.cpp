// ReadDevice: reads the device's program flash back block by block, with the
// verify's requests, attempts and waits.
#include <algorithm>

#include "client/boot_loader_client.h"
#include "client/failure_note.h"
#include "client/image_blocks.h"
#include "client/read_block.h"
#include "session/status_texts.h"

namespace flashdesk {

bool ReadDevice(TavixContext& ctx, int32_t length, std::vector<uint8_t>& out) {
  // A request carries its length as n / 4 words, so an odd remainder could not be asked for.
  // Refusing here leaves out and the window untouched.
  if (length <= 0 || length % 4 != 0) return false;
  detail::NoteStep(ctx, Step::kRead);
  out.assign(static_cast<size_t>(length), 0);
  ctx.window.SetOperationCaption(texts::kCaptionReading);
  ctx.window.SetProgressMaximum(detail::BlockCount(length));
  ctx.window.SetProgressValue(0);
  ctx.window.ProcessPendingEvents();

  detail::BlockBuffer buffer{};
  int32_t k = 0;
  for (int32_t remaining = length; remaining >= 1; ++k) {
    // A length of 1028 is read as blocks of 512, 512 and 4, the last stored at offset 1024.
    const int32_t n = detail::BlockLength(remaining);
    if (detail::ReadBlock(ctx, buffer.data(), k, n) < n + detail::kReadReplyOverhead) {
      ctx.window.SetOperationCaption(texts::kCaptionReadError);
      // out keeps its full length, with zeros from the failed block on, so its size does not show
      // success.
      return false;
    }
    std::copy_n(buffer.begin() + kRequestHeaderLength, n,
                out.begin() + static_cast<size_t>(k) * kBlockSize);
    remaining -= n;
    ctx.window.SetProgressValue(static_cast<float>(k + 1));
  }
  ctx.window.SetOperationCaption(texts::kCaptionReadSuccess);
  return true;
}

}  // namespace flashdesk
