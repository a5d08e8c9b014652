// DiscardLateReplies: drops replies that are still arriving for requests
// already answered.
#include "client/boot_loader_client.h"
#include "client/image_blocks.h"
#include "client/read_block.h"
#include "link/framelink.h"

namespace flashdesk {
namespace {

// The line must stay quiet this long before it counts as clear: ten read
// time-outs, so a reply held up by a busy machine still gets caught.
constexpr uint32_t kQuietLineMs = 50;
// Noise on the line must not keep the caller here for ever.
constexpr int kMostPolls = 1000;

}  // namespace

int DiscardLateReplies(TavixContext& ctx) {
  detail::BlockBuffer buffer{};
  int dropped = 0;
  uint32_t lastActivity = ctx.clock.TickCount();
  for (int poll = 0; poll < kMostPolls; ++poll) {
    const int32_t result =
        ctx.link.GetPacket(ctx.device.LinkHandle, buffer.data(), detail::kReadReplyMaximum);
    if (result == FRAMELINK_IO_ERROR) break;
    if (result == FRAMELINK_TIMEOUT) {
      if (TicksSince(lastActivity, ctx.clock.TickCount()) >= kQuietLineMs) break;
      continue;
    }
    if (result >= 0) ++dropped;
    lastActivity = ctx.clock.TickCount();
  }
  return dropped;
}

}  // namespace flashdesk
