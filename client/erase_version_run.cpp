// The single exchanges: erase (polled to completion), the version reply,
// and the switch to the user application.
#include <array>

#include "client/boot_loader_client.h"
#include "client/failure_note.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

constexpr float kErasePolls = 1200;
constexpr int32_t kEraseRequestLength = 4;
constexpr int32_t kEraseReplyMaximum = 10;
constexpr int32_t kVersionRequestLength = 4;
constexpr int32_t kVersionReplyMaximum = 16;
constexpr int32_t kVersionAttempts = 10;
constexpr int32_t kRunRequestLength = 6;

// Positions in the version reply.
constexpr size_t kVersionMajorAt = 4;
constexpr size_t kVersionMinorAt = 5;
constexpr size_t kVersionDeviceIdAt = 6;
// A reply counts only when it holds every byte the fields are read from;
// GetPacket stores the checksum after them.
constexpr int32_t kVersionReplyLeast = static_cast<int32_t>(kVersionDeviceIdAt) + 2;

constexpr size_t kEraseBufferSize = 11;
constexpr size_t kVersionBufferSize = 17;
constexpr size_t kRunBufferSize = 11;

}  // namespace

bool EraseDevice(TavixContext& ctx) {
  detail::NoteStep(ctx, Step::kErase);
  std::array<uint8_t, kEraseBufferSize> buffer{kCmdErase, 0, 1, 0};
  ctx.link.SendPacket(ctx.device.LinkHandle, buffer.data(), kEraseRequestLength);
  ctx.window.SetOperationCaption(texts::kCaptionErasing);
  ctx.window.SetProgressValue(1);
  ctx.window.ProcessPendingEvents();
  ctx.window.SetProgressMaximum(kErasePolls);

  // No pause between polls: each GetPacket that finds nothing lasts its read
  // time-out. The bound is the bar's maximum, read back as it stands.
  int32_t result = 0;
  FailureReport report{Failure::kEraseUnanswered};
  for (int32_t counter = 0; static_cast<float>(counter) < ctx.window.ProgressMaximum(); ++counter) {
    ctx.window.SetProgressValue(static_cast<float>(counter));
    ctx.window.ProcessPendingEvents();
    result = ctx.link.GetPacket(ctx.device.LinkHandle, buffer.data(), kEraseReplyMaximum);
    ++report.tries;
    if (result > 0) break;
    report.tally.Add(result);
  }
  const float maximum = ctx.window.ProgressMaximum();
  if (result > 0) {
    ctx.window.SetProgressValue(maximum);
    ctx.window.SetOperationCaption(texts::kCaptionEraseSuccess);
    return true;
  }
  ctx.window.SetProgressValue(maximum / 2);
  ctx.window.SetOperationCaption(texts::kCaptionEraseError);
  report.lastResult = result;
  detail::NoteFailure(ctx, report);
  return false;
}

std::string ReadVersion(TavixContext& ctx) {
  std::array<uint8_t, kVersionBufferSize> buffer{kCmdVersion, 0, 2, 0};
  const int32_t result =
      ctx.link.SendGetPacket(ctx.device.LinkHandle, buffer.data(), kVersionRequestLength,
                             kVersionReplyMaximum, kVersionAttempts);
  // A shorter reply is no version reply (the erase's four bytes, say, when an
  // erase the caller stopped waiting for ends now): the positions it does
  // not reach would be read from the request and zeros.
  if (result < kVersionReplyLeast) {
    FailureReport report{result > 0 ? Failure::kVersionTooShort : Failure::kVersionUnanswered};
    report.tries = kVersionAttempts;
    report.lastResult = result;
    report.got = result;
    report.expected = kVersionReplyLeast;
    detail::NoteFailure(ctx, report);
    return std::string();
  }
  ctx.device.DeviceFlashSize = ReadLong(buffer.data());
  ctx.device.DeviceId = buffer[kVersionDeviceIdAt];
  return texts::kVersionPrefix + std::to_string(buffer[kVersionMajorAt]) + "." +
         std::to_string(buffer[kVersionMinorAt]);
}

void RunApplication(TavixContext& ctx) {
  detail::NoteStep(ctx, Step::kRun);
  std::array<uint8_t, kRunBufferSize> buffer{};  // CmdRun: six zero bytes
  buffer[0] = kCmdRun;
  ctx.link.SendPacket(ctx.device.LinkHandle, buffer.data(), kRunRequestLength);
  ctx.window.SetOperationCaption(texts::kCaptionRunMode);
}

}  // namespace flashdesk
