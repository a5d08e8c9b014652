#include "session/connect.h"

#include <exception>
#include <string>

#include "platform/core_error.h"
#include "session/port_name.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

inline constexpr float kDetectProgressMaximum = static_cast<float>(kSyncTries);

ConnectOutcome Ended(ConnectResult result, const std::string& portPath) {
  ConnectOutcome outcome;
  outcome.result = result;
  outcome.portPath = portPath;
  return outcome;
}

// Steps 2 to 8 of connecting, without the guard.
ConnectOutcome ConnectSteps(TavixContext& ctx, const SettingsFile& settings) {
  TavixDevice& device = ctx.device;
  WindowOps& window = ctx.window;

  const std::string name = PortToOpen(settings, device.PortName);
  if (device.LinkHandle <= 0) {
    device.LinkHandle = ctx.link.OpenTavix(name.c_str(), device.LinkBitRate, kOpenUnusedArgument);
    if (device.LinkHandle < 0) {
      window.SetPanelText(1, texts::kStatusOpenFailed);
      window.SetConnectPressed(false);
      ConnectOutcome failed = Ended(ConnectResult::kOpenFailed, name);
      failed.openFailure = ports::DiagnoseOpenFailure(name);
      return failed;
    }
  }

  window.SetOperationCaption(texts::kCaptionDetecting);
  window.ProcessPendingEvents();
  window.SetProgressMaximum(kDetectProgressMaximum);

  bool answered = false;
  int tries = 0;
  while (tries < kSyncTries) {
    ++tries;
    window.ProcessPendingEvents();
    // The byte received is not examined; LinkHandle is read afresh each try
    // because the events just processed may have disconnected.
    uint8_t syncByte = 0;
    const int32_t result = ctx.link.SyncTavix(device.LinkHandle, &syncByte);
    window.SetProgressValue(static_cast<float>(tries));
    if (result > 0) {
      answered = true;
      break;
    }
  }
  if (!answered) {
    window.SetPanelText(1, texts::kStatusNoComms);
    window.SetOperationCaption(texts::kCaptionNoDevice);
    DisconnectDevice(ctx);
    return Ended(ConnectResult::kNoSync, name);
  }

  // The answer may have been a reply under way before this connection
  // (an erase that an earlier session stopped waiting for ends now); the
  // version request goes out once the line is quiet, so that reply cannot
  // be taken for the version.
  DiscardLateReplies(ctx);
  // Panel 2 shows the text as it came; an empty text is no version.
  const std::string version = ReadVersion(ctx);
  window.SetPanelText(2, version);
  if (version.empty()) {
    window.SetPanelText(1, texts::kStatusNoVersion);
    window.SetOperationCaption(texts::kCaptionSyncError);
    DisconnectDevice(ctx);
    return Ended(ConnectResult::kNoVersion, name);
  }
  // A version reply that came a little late (a busy machine, a USB adapter
  // holding bytes back) was asked for again and answered twice; the spare
  // reply would be taken as the answer to the first command and shift every
  // exchange after it by one.
  DiscardLateReplies(ctx);

  device.DeviceName = settings.ReadSetting(kSectionDevices, std::to_string(device.DeviceId));
  window.SetPanelText(3, device.DeviceName);

  window.SetPanelText(1, texts::kStatusDeviceFound);
  window.SetControlStates(kStateConnected);
  window.SetOperationCaption(texts::kCaptionDeviceFound);
  window.SetProgressValue(window.ProgressMaximum());
  ConnectOutcome connected = Ended(ConnectResult::kConnected, name);
  connected.version = version;
  return connected;
}

}  // namespace

ConnectOutcome ConnectDevice(TavixContext& ctx, const SettingsFile& settings) {
  // The guard: a raised failure ends connecting with its description in
  // panel 1 and changes nothing else.
  try {
    return ConnectSteps(ctx, settings);
  } catch (const std::exception& failure) {
    ctx.window.SetPanelText(1, texts::kStatusCoreError + std::string(failure.what()));
    ConnectOutcome raised = Ended(ConnectResult::kRaised, "");
    raised.description = failure.what();
    return raised;
  }
}

void DisconnectDevice(TavixContext& ctx) {
  TavixDevice& device = ctx.device;
  WindowOps& window = ctx.window;

  window.SetOperationCaption(texts::kCaptionDisconnected);
  window.SetProgressValue(0.0f);
  window.ProcessPendingEvents();

  device.DeviceFlashSize = 0;
  device.DeviceId = 0;

  if (device.LinkHandle > 0) {
    ctx.link.CloseTavix(device.LinkHandle);
    device.LinkHandle = -1;
  }

  window.SetConnectPressed(false);
  window.SetPanelText(1, texts::kStatusNotConnected);
  window.SetPanelText(2, texts::kBlankPanel);
  window.SetPanelText(3, texts::kBlankPanel);
  window.SetControlStates(kStateNotConnected);
}

}  // namespace flashdesk
