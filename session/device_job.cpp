#include "session/device_job.h"

#include <chrono>
#include <initializer_list>
#include <vector>

#include "client/arrival_clock.h"
#include "client/port_watch.h"
#include "client/settling_link.h"
#include "image/hex_writer.h"
#include "link/ports.h"
#include "platform/core_error.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
#include "session/connect.h"
#include "session/port_name.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

constexpr int kNoBytes = 0;

// A device operation as the window's toolbar surrounds it: the busy state,
// panel 1 while it runs, and panel 1 with its outcome ("SUCCESS", or its
// failure text).
struct Operation {
  const char* running;
  const char* failure;
  int bytesPerUnit;  // what one unit of its progress value stands for
};

constexpr Operation kEraseOperation{texts::kStatusErasing, texts::kStatusEraseError, kNoBytes};
constexpr Operation kWriteOperation{texts::kStatusProgramming, texts::kStatusWriteFailed,
                                    kBlockSize};
constexpr Operation kVerifyOperation{texts::kStatusVerifying, texts::kStatusVerifyError,
                                     kBlockSize};
constexpr Operation kReadOperation{texts::kStatusReading, texts::kStatusReadError, kBlockSize};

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

// The message box that a failure of this kind showed, in its words.
std::string MessageShownFor(const FailureReport& report) {
  switch (report.failure) {
    case Failure::kImageTooLarge:
      return texts::kMessageCodeSize;
    case Failure::kMismatch:
      return texts::VerifyErrorMessage(report.address);
    default:
      return "";
  }
}

// The adapter's hold-back where it can split a reply for the link, whose
// read time-out bridges anything shorter.
uint32_t SplittingHoldBackMs(const std::string& path) {
  constexpr uint32_t kLinkReadTimeoutMs = 5;
  const uint32_t ms = ports::AdapterHoldBackMs(path);
  return ms >= kLinkReadTimeoutMs ? ms : 0;
}

// Keeps the result of the last request sent, and the system's error when it
// failed. The run request is sent without a reply to wait for, and the
// procedure does not look at the send (neither does the window); the tool
// must not say the device was started when its request never left. It
// lies next to the link, so the error is the send's own.
class SendRecord final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;

  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    lastResult_ = ForwardingLink::SendPacket(handle, payload, length);
    lastError_ = lastResult_ < 0 ? LastSystemError() : 0;
    return lastResult_;
  }
  bool LastSent() const { return lastResult_ >= 0; }
  int LastError() const { return lastError_; }

 private:
  int32_t lastResult_ = 0;
  int lastError_ = 0;
};

struct Job {
  const JobRequest& request;
  const SettingsFile& settings;
  JobWindow& window;
  TavixDevice device;
  // Whether the port vanished: the window's texts stay as they are, the
  // outcome's detail says more.
  PortWatch watch;
  SettlingLink settled;
  SendRecord sent;
  WatchedLink link;
  // The procedures' clock: waiting for each reply by its arrival when asked
  // (a block read back whole), and taking no time once the port is gone.
  ArrivalClock arrival;
  WatchedClock clock;
  // The procedures add the steps they begin and what they met when they
  // fail straight into it.
  JobOutcome result;
  TavixContext ctx;

  Job(const JobRequest& r, const std::string& port, Link& inner, const SettingsFile& s,
      JobWindow& w)
      : request(r),
        settings(s),
        window(w),
        settled(inner, r.clock ? *r.clock : SystemClock(), r.holdBackMs.value_or(0)),
        sent(settled),
        link(sent, watch),
        arrival(r.clock ? *r.clock : SystemClock(), device.LinkHandle),
        clock(r.waitForArrival ? arrival : arrival.Inner(), watch),
        ctx{link, w, clock, device, r.readWaitMs, &result.report, &result.steps} {
    if (r.waitForArrival) ctx.arrival = &arrival;
    device.PortName = port;
    device.LinkBitRate = r.bitRate;
    result.port = port;
  }

  // The port's loss, when the system reported one.
  std::string LostPortText() const {
    if (!watch.Lost()) return "";
    return "the port is gone (" + watch.Error() + "): was the adapter unplugged?";
  }

  bool Fail(JobFailure failure, const std::string& statusText, const std::string& detail = "") {
    result.failure = failure;
    result.statusText = statusText;
    result.detail = JoinDetail({detail, LostPortText()});
    return false;
  }

  bool RunOperation(const Operation& op, const std::function<bool()>& procedure) {
    window.SetControlStates(kStateBusy);
    window.SetPanelText(1, op.running);
    window.BeginProgress(op.bytesPerUnit);
    result.report = {};
    const bool ok = procedure();
    window.EndProgress();
    window.SetPanelText(1, ok ? texts::kStatusSuccess : op.failure);
    window.SetControlStates(kStateConnected);
    result.statusText = ok ? texts::kStatusSuccess : op.failure;
    return ok;
  }

  // True when connected; otherwise the failure the connection ended on.
  bool ConnectEnded(const ConnectOutcome& connected) {
    switch (connected.result) {
      case ConnectResult::kConnected:
        return true;
      case ConnectResult::kOpenFailed:
        return Fail(JobFailure::kOpenFailed, texts::kStatusOpenFailed,
                    connected.openFailure ? connected.openFailure->text : "");
      case ConnectResult::kNoSync:
        if (watch.Lost()) return Fail(JobFailure::kNoSync, texts::kStatusNoComms);
        return Fail(JobFailure::kNoSync, texts::kStatusNoComms,
                    "no answer to " + std::to_string(kSyncTries) + " synchronisation bytes at " +
                        std::to_string(device.LinkBitRate) +
                        " bit/s: is the device in its boot loader, at this bit rate?");
      case ConnectResult::kNoVersion:
        return Fail(JobFailure::kNoVersion, texts::kStatusNoVersion,
                    JoinDetail({"the boot loader sent no valid version reply",
                                DescribeFailure(result.report)}));
      case ConnectResult::kRaised:
        return Fail(JobFailure::kRaised, texts::kStatusCoreError + connected.description);
    }
    return false;
  }

  // Opens the port ahead of connecting and drops what an earlier session left
  // on the line (replies still arriving when it ended), so that the
  // synchronisation and the version exchange see only fresh answers.
  // ConnectDevice then uses the port already open; a failure here is met
  // again, and reported, there.
  void OpenAndClearLine() {
    try {
      const std::string name = PortToOpen(settings, device.PortName);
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
    result.steps.push_back(Step::kConnect);
    if (device.LinkHandle > 0) {
      DiscardLateReplies(ctx);
    } else {
      OpenAndClearLine();
    }
    const ConnectOutcome connected = ConnectDevice(ctx, settings);
    if (!connected.Connected()) return ConnectEnded(connected);
    result.version = connected.version;
    result.flashSize = device.DeviceFlashSize;
    result.deviceId = device.DeviceId;
    result.deviceName = device.DeviceName;
    return true;
  }

  // What the failed procedure met, with the message box it showed, if any.
  bool FailedOperation(const char* statusText) {
    const FailureReport& report = result.report;
    const std::string detail = JoinDetail({MessageShownFor(report), DescribeFailure(report)});
    const JobFailure failure = report.failure == Failure::kMismatch ? JobFailure::kVerifyMismatch
                                                                    : JobFailure::kDeviceFailed;
    return Fail(failure, statusText, detail);
  }

  // The version and the device name are already shown as the panels'
  // texts ("Firmware: ...", "Device name: ...").
  bool Info() {
    window.Say("Flash size: " + std::to_string(device.DeviceFlashSize) + " bytes");
    window.Say("Device id: " + std::to_string(device.DeviceId));
    if (device.DeviceName.empty()) window.Say("Device name: (not listed in DEVICELIST)");
    result.statusText = texts::kStatusDeviceFound;
    return true;
  }

  bool Erase() {
    if (RunOperation(kEraseOperation, [&] { return EraseDevice(ctx); })) return true;
    return FailedOperation(kEraseOperation.failure);
  }

  // Writing also reads the image back and confirms it: the procedure adds
  // those steps as it begins them.
  bool Write() {
    std::string refused;
    if (request.beforeWrite && !request.beforeWrite(device, refused)) {
      return Fail(JobFailure::kRefused, kWriteOperation.failure, refused);
    }
    const FlashImage& image = *request.image;
    // An image the flash cannot hold is refused by the write before its
    // first block; erasing ahead of that refusal would wipe the device for
    // nothing, so the erase is left out and the write says why.
    const bool fits = ImageLength(image) <= device.DeviceFlashSize;
    if (request.eraseFirst && fits && !Erase()) return false;
    if (!RunOperation(kWriteOperation, [&] { return WriteDevice(ctx, image); })) {
      return FailedOperation(kWriteOperation.failure);
    }
    result.bytes = ImageLength(image);
    return !request.runAfterWrite || Run();
  }

  bool Verify() {
    const FlashImage& image = *request.image;
    if (!RunOperation(kVerifyOperation, [&] { return VerifyDevice(ctx, image); })) {
      return FailedOperation(kVerifyOperation.failure);
    }
    result.bytes = ImageLength(image);
    return true;
  }

  // The window's texts are those of a run whatever the send did; the
  // outcome says when the request could not be sent.
  bool Run() {
    RunApplication(ctx);
    const bool runSent = sent.LastSent();
    const int sendError = sent.LastError();
    DisconnectDevice(ctx);
    window.SetPanelText(1, texts::kStatusRunMode);
    result.statusText = texts::kStatusRunMode;
    if (runSent) return true;
    return Fail(JobFailure::kDeviceFailed, texts::kStatusRunMode,
                "the run request could not be sent (" + SystemErrorText(sendError) +
                    "): the application was not started");
  }

  bool Read() {
    int32_t length = request.readSize > 0 ? request.readSize : device.DeviceFlashSize;
    length = (length + 3) & ~int32_t{3};  // whole words
    if (length <= 0 || length > device.DeviceFlashSize) {
      return Fail(JobFailure::kReadOutOfRange, kReadOperation.failure,
                  "the device's flash holds " + std::to_string(device.DeviceFlashSize) +
                      " bytes; cannot read " + std::to_string(length));
    }
    std::vector<uint8_t> bytes;
    if (!RunOperation(kReadOperation, [&] { return ReadDevice(ctx, length, bytes); })) {
      return Fail(JobFailure::kDeviceFailed, kReadOperation.failure,
                  DescribeFailure(result.report));
    }
    // Records of erased bytes add nothing the import would not fill in.
    const auto written = WriteOutputFile(
        request.outputPath, FormatIntelHex(bytes, static_cast<uint32_t>(kFlashBase),
                                           request.keepErasedRecords ? ErasedRecords::kKeep
                                                                     : ErasedRecords::kLeaveOut));
    if (!written.ok) {
      return Fail(JobFailure::kOutputNotWritten, kReadOperation.failure,
                  "cannot write " + written.error);
    }
    window.Say("Wrote " + std::to_string(length) + " bytes " + written.where);
    result.bytes = length;
    return true;
  }

  bool RunCommand() {
    switch (request.command) {
      case JobCommand::Info:
        return Info();
      case JobCommand::Erase:
        return Erase();
      case JobCommand::Write:
        return Write();
      case JobCommand::Verify:
        return Verify();
      case JobCommand::Run:
        return Run();
      case JobCommand::Read:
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

JobOutcome RunJob(const JobRequest& request, const std::string& port, int32_t* heldHandle,
                  Link& link, const SettingsFile& settings, JobWindow& window) {
  const auto start = std::chrono::steady_clock::now();
  Job job(request, port, link, settings, window);
  if (heldHandle) job.device.LinkHandle = *heldHandle;
  try {
    if (job.Connect()) job.RunCommand();
  } catch (const CoreError& failure) {
    const std::string text = texts::kStatusCoreError + std::string(failure.what());
    window.SetPanelText(1, text);
    job.Fail(JobFailure::kRaised, text);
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

const char* JobCommandName(JobCommand command) {
  constexpr const char* kNames[] = {"info", "erase", "write", "verify", "run", "read"};
  return kNames[static_cast<int>(command)];
}

const char* StepName(Step step) {
  constexpr const char* kNames[] = {"connect", "erase", "write", "verify",
                                    "confirm", "run",   "read"};
  return kNames[static_cast<int>(step)];
}

std::vector<std::string> StepNames(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  names.reserve(steps.size());
  for (const Step step : steps) names.emplace_back(StepName(step));
  return names;
}

std::string FailureText(const JobOutcome& outcome) {
  if (outcome.Succeeded()) return "";
  if (outcome.detail.empty()) return outcome.statusText;
  return outcome.statusText + ": " + outcome.detail;
}

JobOutcome RunDeviceJob(const JobRequest& request, const std::string& port, Link& link,
                        const SettingsFile& settings, JobWindow& window) {
  return RunJob(request, port, nullptr, link, settings, window);
}

JobOutcome RunDeviceJobOnPort(const JobRequest& request, const std::string& port, int32_t& handle,
                              Link& link, const SettingsFile& settings, JobWindow& window) {
  return RunJob(request, port, &handle, link, settings, window);
}

}  // namespace flashdesk
