#include "cli/read_back.h"

#include <algorithm>
#include <array>

namespace flashdesk::cli {
namespace {

constexpr int32_t kRequestHeader = 8;  // reply bytes before the flash bytes
constexpr int32_t kReplyMaximum = 5000;
constexpr int32_t kBufferSize = kReplyMaximum + 1;
constexpr int64_t kBitsPerByte = 10;
// Start bytes, checksum, end byte and a few escapes, both frames together.
constexpr int64_t kFramingBytes = 32;
constexpr int64_t kMsPerSecond = 1000;

// How long the request and a reply of n flash bytes take on the line. A
// poll that starts while the reply is still arriving would give up at the
// first gap of 5 ms inside it (a USB adapter's latency timer, a busy
// machine) and lose the frame, so the first poll waits at least this long.
uint32_t LineTimeMs(const TavixDevice& device, int32_t n) {
  if (device.LinkBitRate <= 0) return 0;
  const int64_t bytes = 2 * kRequestHeader + n + kFramingBytes;
  return static_cast<uint32_t>(bytes * kBitsPerByte * kMsPerSecond / device.LinkBitRate + 1);
}

// One attempt: the fixed wait, then polls until the attempt's time is over.
// GetPacket waits up to 5 ms for each byte, so the polls do not spin.
int32_t AwaitReply(TavixContext& ctx, uint8_t* buffer, int32_t n) {
  const uint32_t start = ctx.clock.TickCount();
  const uint32_t wait = std::min(std::max(ctx.readWaitMs, LineTimeMs(ctx.device, n)), kReadWaitMs);
  if (wait > 0) ctx.clock.Sleep(wait);
  int32_t result = 0;
  do {
    result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer, kReplyMaximum);
    if (result > 0) return result;
  } while (TicksSince(start, ctx.clock.TickCount()) < kReadWaitMs);
  return result;
}

bool ReadBlock(TavixContext& ctx, uint8_t* buffer, int32_t k, int32_t n) {
  const int32_t requestLength = BuildReadRequest(buffer, k, n);
  ctx.link.SendPacket(ctx.device.LinkHandle, buffer, requestLength);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    ctx.window.ProcessPendingEvents();
    const int32_t result = AwaitReply(ctx, buffer, n);
    // The reply carries the request header, the n flash bytes and the checksum.
    if (result > 0) return result >= kRequestHeader + n;
  }
  return false;
}

}  // namespace

bool ReadDeviceFlash(TavixContext& ctx, int32_t length, std::vector<uint8_t>& out) {
  std::array<uint8_t, kBufferSize> buffer{};
  out.assign(static_cast<size_t>(length), 0);
  ctx.window.SetOperationCaption("Reading");
  ctx.window.SetProgressMaximum(static_cast<float>(length) / kBlockSize);
  ctx.window.SetProgressValue(0.0f);
  ctx.window.ProcessPendingEvents();

  for (int32_t k = 0, remaining = length; remaining > 0; ++k) {
    const int32_t n = std::min(remaining, kBlockSize);
    if (!ReadBlock(ctx, buffer.data(), k, n)) {
      ctx.window.SetOperationCaption("Read ERROR");
      return false;
    }
    std::copy_n(buffer.begin() + kRequestHeader, n, out.begin() + k * kBlockSize);
    remaining -= n;
    ctx.window.SetProgressValue(static_cast<float>(k + 1));
  }
  ctx.window.SetOperationCaption("Read SUCCESS");
  return true;
}

}  // namespace flashdesk::cli
