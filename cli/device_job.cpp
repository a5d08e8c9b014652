#include "cli/device_job.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include "cli/exit_codes.h"
#include "client/boot_loader_client.h"
#include "client/port_watch.h"
#include "client/settling_link.h"
#include "image/hex_writer.h"
#include "link/ports.h"
#include "platform/core_error.h"
#include "platform/output_file.h"
#include "settings/port_map.h"
#include "ui/logic/connect.h"

namespace flashdesk::cli {
namespace {

constexpr const char* kCoreErrorPrefix = "Core error:  ";
constexpr const char* kVerifyErrorPrefix = "Verify Error at 0x";
constexpr int kNoBytes = 0;

// A device operation as the window's toolbar surrounds it: the busy state,
// panel 1 while it runs, and panel 1 with its outcome.
struct Operation {
  const char* running;
  const char* success;
  const char* failure;
  int bytesPerUnit;  // what one unit of its progress value stands for
};

constexpr Operation kEraseOperation{"ERASING.....", "SUCCESS", "Erase Error...", kNoBytes};
constexpr Operation kWriteOperation{"PROGRAMMING.....", "SUCCESS", "Failed to write device...",
                                    kBlockSize};
constexpr Operation kVerifyOperation{"Verifying.....", "SUCCESS", "Verify ERROR", kBlockSize};
constexpr Operation kReadOperation{"READING.....", "SUCCESS", "Read Error...", kBlockSize};

struct ConnectFailure {
  const char* panelText;
  int exitCode;
};

constexpr ConnectFailure kConnectFailures[] = {
    {"Failed to open port...", kExitOpenFailed},
    {"No Comms...", kExitNoSync},
    {"No firmware version available...", kExitNoVersion},
};

// "a; b" of the parts that are not empty.
std::string JoinDetail(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

// The adapter's hold-back where it can split a reply for the link, whose
// read time-out bridges anything shorter.
uint32_t SplittingHoldBackMs(const std::string& path) {
  constexpr uint32_t kLinkReadTimeoutMs = 5;
  const uint32_t ms = ports::AdapterHoldBackMs(path);
  return ms >= kLinkReadTimeoutMs ? ms : 0;
}

struct Job {
  const JobRequest& request;
  const SettingsFile& settings;
  TerminalWindow& window;
  TavixDevice device;
  // What the procedures met when they fail, and whether the port vanished:
  // the window's texts stay as they are, the result's detail says more.
  FailureReport report;
  PortWatch watch;
  SettlingLink settled;
  WatchedLink link;
  WatchedClock clock;
  TavixContext ctx;
  JobResult result;

  Job(const JobRequest& r, const std::string& port, Link& inner, const SettingsFile& s,
      TerminalWindow& w)
      : request(r),
        settings(s),
        window(w),
        settled(inner, r.clock ? *r.clock : SystemClock(), r.holdBackMs.value_or(0)),
        link(settled, watch),
        clock(r.clock ? *r.clock : SystemClock(), watch),
        ctx{link, w, clock, device, r.readWaitMs, &report} {
    device.PortName = port;
    device.LinkBitRate = r.bitRate;
    result.port = port;
  }

  // The port's loss, when the system reported one.
  std::string LostPortText() const {
    if (!watch.Lost()) return "";
    return "the port is gone (" + watch.Error() + "): was the adapter unplugged?";
  }

  bool Fail(int exitCode, const std::string& outcome, const std::string& detail = "") {
    result.exitCode = exitCode;
    result.outcome = outcome;
    result.detail = JoinDetail({detail, LostPortText()});
    return false;
  }

  bool RunOperation(const Operation& op, const std::function<bool()>& procedure) {
    window.SetControlStates(kStateBusy);
    window.SetPanelText(1, op.running);
    window.BeginProgress(op.bytesPerUnit);
    report = {};
    const bool ok = procedure();
    window.EndProgress();
    window.SetPanelText(1, ok ? op.success : op.failure);
    window.SetControlStates(kStateConnected);
    result.outcome = ok ? op.success : op.failure;
    return ok;
  }

  // What failed, from the texts the connection showed.
  bool ClassifyConnectFailure() {
    for (const auto& failure : kConnectFailures) {
      if (!window.HasShown(failure.panelText)) continue;
      if (failure.exitCode == kExitOpenFailed) {
        const std::string path = ResolvePortName(settings, device.PortName);
        return Fail(failure.exitCode, failure.panelText, ports::DiagnoseOpenFailure(path).text);
      }
      if (failure.exitCode == kExitNoSync) {
        if (watch.Lost()) return Fail(failure.exitCode, failure.panelText);
        return Fail(failure.exitCode, failure.panelText,
                    "no answer to " + std::to_string(kSyncTries) + " synchronisation bytes at " +
                        std::to_string(device.LinkBitRate) +
                        " bit/s: is the device in its boot loader, at this bit rate?");
      }
      return Fail(
          failure.exitCode, failure.panelText,
          JoinDetail({"the boot loader sent no valid version reply", DescribeFailure(report)}));
    }
    for (const std::string& text : window.Shown()) {
      if (text.rfind(kCoreErrorPrefix, 0) == 0) return Fail(kExitOpenFailed, text);
    }
    return Fail(kExitOpenFailed, window.PanelText(1), "not connected");
  }

  // Opens the port ahead of connecting and drops what an earlier session left
  // on the line (replies still arriving when it ended), so that the
  // synchronisation and the version exchange see only fresh answers.
  // ConnectDevice then uses the port already open; a failure here is met
  // again, and reported, there.
  void OpenAndClearLine() {
    try {
      const std::string name = ResolvePortName(settings, device.PortName);
      device.LinkHandle = ctx.link.OpenTavix(name.c_str(), device.LinkBitRate, kOpenUnusedArgument);
      if (device.LinkHandle <= 0) return;
      // Read after the open, whose low-latency request may have shortened it.
      if (!request.holdBackMs) settled.SetHoldBackMs(SplittingHoldBackMs(name));
      DiscardLateReplies(ctx);
    } catch (const std::exception&) {
      device.LinkHandle = 0;
    }
  }

  bool Connect() {
    result.steps.push_back("connect");
    if (device.LinkHandle > 0) {
      DiscardLateReplies(ctx);
    } else {
      OpenAndClearLine();
    }
    ConnectDevice(ctx, settings);
    if (device.LinkHandle > 0 && window.ControlStates() == kStateConnected) {
      result.version = window.PanelText(2);
      result.flashSize = device.DeviceFlashSize;
      result.deviceId = device.DeviceId;
      result.deviceName = device.DeviceName;
      return true;
    }
    return ClassifyConnectFailure();
  }

  // The message box the procedure showed, if any, then what it met.
  bool FailedOperation(const std::string& outcome) {
    const std::string& message = window.LastMessage();
    const std::string detail = JoinDetail({message, DescribeFailure(report)});
    if (message.rfind(kVerifyErrorPrefix, 0) == 0) {
      return Fail(kExitVerifyMismatch, outcome, detail);
    }
    return Fail(kExitDeviceFailed, outcome, detail);
  }

  // The version and the device name are already shown as the panels'
  // texts ("Firmware: ...", "Device name: ...").
  bool Info() {
    window.Say("Flash size: " + std::to_string(device.DeviceFlashSize) + " bytes");
    window.Say("Device id: " + std::to_string(device.DeviceId));
    if (device.DeviceName.empty()) window.Say("Device name: (not listed in DEVICELIST)");
    result.outcome = "Device found...";
    return true;
  }

  bool Erase() {
    result.steps.push_back("erase");
    if (RunOperation(kEraseOperation, [&] { return EraseDevice(ctx); })) return true;
    return FailedOperation(kEraseOperation.failure);
  }

  bool Write() {
    std::string refused;
    if (request.beforeWrite && !request.beforeWrite(device, refused)) {
      return Fail(kExitDeviceFailed, kWriteOperation.failure, refused);
    }
    if (request.eraseFirst && !Erase()) return false;
    const FlashImage& image = *request.image;
    result.steps.push_back("write");
    const bool written = RunOperation(kWriteOperation, [&] { return WriteDevice(ctx, image); });
    // The write reads the image back and then confirms it: which of them began.
    if (window.HasShown("Verifing")) result.steps.push_back("verify");
    if (window.HasShown("Verify SUCCESS")) result.steps.push_back("confirm");
    if (!written) return FailedOperation(kWriteOperation.failure);
    result.bytes = ImageLength(image);
    return !request.runAfterWrite || Run();
  }

  bool Verify() {
    result.steps.push_back("verify");
    const FlashImage& image = *request.image;
    if (!RunOperation(kVerifyOperation, [&] { return VerifyDevice(ctx, image); })) {
      return FailedOperation(kVerifyOperation.failure);
    }
    result.bytes = ImageLength(image);
    return true;
  }

  bool Run() {
    result.steps.push_back("run");
    RunApplication(ctx);
    DisconnectDevice(ctx);
    window.SetPanelText(1, "Run mode is set...");
    result.outcome = "Run mode is set...";
    return true;
  }

  bool Read() {
    int32_t length = request.readSize > 0 ? request.readSize : device.DeviceFlashSize;
    length = (length + 3) & ~int32_t{3};  // whole words
    if (length <= 0 || length > device.DeviceFlashSize) {
      return Fail(kExitDeviceFailed, "Read Error...",
                  "the device's flash holds " + std::to_string(device.DeviceFlashSize) +
                      " bytes; cannot read " + std::to_string(length));
    }
    std::vector<uint8_t> bytes;
    result.steps.push_back("read");
    if (!RunOperation(kReadOperation, [&] { return ReadDevice(ctx, length, bytes); })) {
      return Fail(kExitDeviceFailed, kReadOperation.failure, DescribeFailure(report));
    }
    const OutputWrite written = WriteOutputFile(
        request.outputPath, FormatIntelHex(bytes, static_cast<uint32_t>(kFlashBase)));
    if (!written.ok) return Fail(kExitFileError, "Read Error...", "cannot write " + written.error);
    window.Say("Wrote " + std::to_string(length) + " bytes " + written.where);
    result.bytes = length;
    return true;
  }

  bool RunCommand() {
    switch (request.command) {
      case Command::Info:
        return Info();
      case Command::Erase:
        return Erase();
      case Command::Write:
        return Write();
      case Command::Verify:
        return Verify();
      case Command::Run:
        return Run();
      case Command::Read:
        return Read();
    }
    return false;
  }

  // Like the window's close: the port is closed without further texts.
  void Close() {
    if (device.LinkHandle > 0) {
      ctx.link.CloseTavix(device.LinkHandle);
      device.LinkHandle = 0;
    }
  }
};

}  // namespace

std::string FailureText(const JobResult& result) {
  if (result.exitCode == kExitOk) return "";
  if (result.detail.empty()) return result.outcome;
  return result.outcome + ": " + result.detail;
}

const char* CommandName(Command command) {
  constexpr const char* kNames[] = {"info", "erase", "write", "verify", "run", "read"};
  return kNames[static_cast<int>(command)];
}

namespace {

JobResult RunJob(const JobRequest& request, const std::string& port, int32_t* heldHandle,
                 Link& link, const SettingsFile& settings, TerminalWindow& window) {
  const auto start = std::chrono::steady_clock::now();
  Job job(request, port, link, settings, window);
  if (heldHandle) job.device.LinkHandle = *heldHandle;
  try {
    if (job.Connect()) job.RunCommand();
  } catch (const CoreError& failure) {
    const std::string text = kCoreErrorPrefix + std::string(failure.what());
    window.SetPanelText(1, text);
    job.Fail(kExitOpenFailed, text);
  }
  if (heldHandle) {
    *heldHandle = job.device.LinkHandle;
  } else {
    try {
      job.Close();
    } catch (const CoreError&) {
      // The library that failed to bind cannot close either; nothing is open.
    }
  }
  job.result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return job.result;
}

}  // namespace

JobResult RunDeviceJob(const JobRequest& request, const std::string& port, Link& link,
                       const SettingsFile& settings, TerminalWindow& window) {
  return RunJob(request, port, nullptr, link, settings, window);
}

JobResult RunDeviceJobOnPort(const JobRequest& request, const std::string& port, int32_t& handle,
                             Link& link, const SettingsFile& settings, TerminalWindow& window) {
  return RunJob(request, port, &handle, link, settings, window);
}

}  // namespace flashdesk::cli
