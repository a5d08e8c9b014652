// The device job's outcome, as a value: for each way connecting and the
// procedures can fail, the failure, the steps begun, what the procedure met
// and the exit status the tool gives it; and that none of it comes from the
// texts the window was shown.
#include "session/device_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/core_error.h"
#include "session/exit_status.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"

namespace flashdesk::testing {
namespace {

constexpr uint8_t kCmdEraseCode = 0x03;
constexpr uint8_t kCmdWriteCode = 0x02;
constexpr uint8_t kCmdReadCode = 0x01;
constexpr int32_t kImageBytes = 1024;

// The fake device behind the scripted link; the job's port watch asks the
// system about the handle the link returns, so that is a descriptor that is
// always there (/dev/null) rather than a number that might name anything.
struct Bench {
  Bench() {
    nullHandle = ::open("/dev/null", O_RDWR);
    link.openDefault = nullHandle;
    link.clock = &clock;
    device.Attach(link);
    for (int32_t i = 0; i < kImageBytes; ++i) {
      image.ProgramImage[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    }
    image.ImageExtent = kFlashBase + kImageBytes - 4;
    request.image = &image;
    request.bitRate = 115200;
    request.readWaitMs = kReadWaitMs;
    request.clock = &clock;
    request.holdBackMs = 0;
    request.outputPath = folder / "read.hex";
  }
  ~Bench() { ::close(nullHandle); }

  // Requests with this command code go unanswered (no reply ever comes).
  void Silence(uint8_t code) {
    const auto answer = link.onGet;
    link.onGet = [answer, code](const Bytes& request, int32_t maximum) {
      if (!request.empty() && request[0] == code) return FakeLink::Code(FRAMELINK_TIMEOUT);
      return answer(request, maximum);
    };
  }

  // Every request sent fails as a write to a vanished port does.
  void FailSends(int error) {
    link.sendResult = FRAMELINK_IO_ERROR;
    link.onCall = [error](const FakeLink::Call& call) {
      if (call.function == "SendPacket") errno = error;
    };
  }

  JobOutcome Run(JobWindow& window) {
    return RunDeviceJob(request, "/dev/flashdesk-bench", link, settings, window);
  }

  TempFolder folder;
  SettingsFile settings{folder.Write("bench.INI", "[DEVICELIST]\n42=Bench board\n")};
  int nullHandle = -1;
  FakeClock clock;
  FakeLink link;
  FakeDevice device;
  FlashImage image;
  JobRequest request;
};

struct Case {
  const char* name;
  JobCommand command;
  std::function<void(Bench&)> arrange;
  JobFailure failure;
  std::vector<Step> steps;
  Failure met;  // what the procedure's FailureReport says
  ExitCode status;
};

using S = Step;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Connecting.
      {"the port does not open",
       JobCommand::Info,
       [](Bench& b) { b.link.openDefault = -1; },
       JobFailure::kOpenFailed,
       {S::kConnect},
       Failure::kNone,
       kExitOpenFailed},
      {"no answer to synchronisation",
       JobCommand::Info,
       [](Bench& b) { b.link.syncDefault = 0; },
       JobFailure::kNoSync,
       {S::kConnect},
       Failure::kNone,
       kExitNoSync},
      {"no version reply",
       JobCommand::Info,
       [](Bench& b) {
         b.link.onSendGet = nullptr;
         b.link.sendGetDefault = FakeLink::Code(FRAMELINK_NO_REPLY);
       },
       JobFailure::kNoVersion,
       {S::kConnect},
       Failure::kVersionUnanswered,
       kExitNoVersion},
      {"the link library is missing",
       JobCommand::Info,
       [](Bench& b) {
         b.link.onCall = [](const FakeLink::Call& call) {
           if (call.function == "OpenTavix") throw CoreError("libframelink.so.1: not found");
         };
       },
       JobFailure::kRaised,
       {S::kConnect},
       Failure::kNone,
       kExitOpenFailed},
      {"an export is missing, met while erasing",
       JobCommand::Erase,
       [](Bench& b) {
         b.link.onCall = [](const FakeLink::Call& call) {
           const bool erase = call.function == "SendPacket" && !call.bytes.empty() &&
                              call.bytes[0] == kCmdEraseCode;
           if (erase) throw CoreError("GetPacket: no such export");
         };
       },
       JobFailure::kRaised,
       {S::kConnect, S::kErase},
       Failure::kNone,
       kExitOpenFailed},
      // The procedures.
      {"the erase is not answered",
       JobCommand::Erase,
       [](Bench& b) { b.Silence(kCmdEraseCode); },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kErase},
       Failure::kEraseUnanswered,
       kExitDeviceFailed},
      {"the image is larger than the flash",
       JobCommand::Write,
       [](Bench& b) { b.device.flash.resize(512); },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kWrite},
       Failure::kImageTooLarge,
       kExitDeviceFailed},
      {"the image is larger than the flash, with the erase first: the flash is not erased",
       JobCommand::Write,
       [](Bench& b) {
         b.device.flash.resize(512);
         b.request.eraseFirst = true;
       },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kWrite},
       Failure::kImageTooLarge,
       kExitDeviceFailed},
      {"a written block is not answered",
       JobCommand::Write,
       [](Bench& b) { b.Silence(kCmdWriteCode); },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kWrite},
       Failure::kBlockUnanswered,
       kExitDeviceFailed},
      {"the image reads back different",
       JobCommand::Write,
       [](Bench& b) {
         const auto answer = b.link.onGet;
         b.link.onGet = [answer](const Bytes& request, int32_t maximum) {
           if (!request.empty() && request[0] == kCmdWriteCode) return FakeLink::Frame({0x02});
           return answer(request, maximum);  // the blocks are answered, never stored
         };
       },
       JobFailure::kVerifyMismatch,
       {S::kConnect, S::kWrite, S::kVerify},
       Failure::kMismatch,
       kExitVerifyMismatch},
      {"the confirmation is refused",
       JobCommand::Write,
       [](Bench& b) { b.device.confirmStatus = 'E'; },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kWrite, S::kVerify, S::kConfirm},
       Failure::kConfirmRefused,
       kExitDeviceFailed},
      {"refused before writing",
       JobCommand::Write,
       [](Bench& b) {
         b.request.beforeWrite = [](const TavixDevice&, std::string& why) {
           why = "the serial counter is full";
           return false;
         };
       },
       JobFailure::kRefused,
       {S::kConnect},
       Failure::kNone,
       kExitDeviceFailed},
      {"a verify finds a difference",
       JobCommand::Verify,
       [](Bench&) {},
       JobFailure::kVerifyMismatch,
       {S::kConnect, S::kVerify},
       Failure::kMismatch,
       kExitVerifyMismatch},
      {"a block read back is not answered",
       JobCommand::Verify,
       [](Bench& b) { b.Silence(kCmdReadCode); },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kVerify},
       Failure::kReadUnanswered,
       kExitDeviceFailed},
      {"the run request cannot be sent",
       JobCommand::Run,
       [](Bench& b) { b.FailSends(EIO); },
       JobFailure::kDeviceFailed,
       {S::kConnect, S::kRun},
       Failure::kNone,
       kExitDeviceFailed},
      {"a read asks for more than the flash",
       JobCommand::Read,
       [](Bench& b) { b.request.readSize = 1024 * 1024; },
       JobFailure::kReadOutOfRange,
       {S::kConnect},
       Failure::kNone,
       kExitDeviceFailed},
      {"the read's output cannot be written",
       JobCommand::Read,
       [](Bench& b) {
         b.request.readSize = 64;
         b.request.outputPath = "/nonexistent-flashdesk-folder/read.hex";
       },
       JobFailure::kOutputNotWritten,
       {S::kConnect, S::kRead},
       Failure::kNone,
       kExitFileError},
      // Success.
      {"info",
       JobCommand::Info,
       [](Bench&) {},
       JobFailure::kNone,
       {S::kConnect},
       Failure::kNone,
       kExitOk},
      {"write, erasing first, and run",
       JobCommand::Write,
       [](Bench& b) {
         b.request.eraseFirst = true;
         b.request.runAfterWrite = true;
       },
       JobFailure::kNone,
       {S::kConnect, S::kErase, S::kWrite, S::kVerify, S::kConfirm, S::kRun},
       Failure::kNone,
       kExitOk},
      {"read",
       JobCommand::Read,
       [](Bench& b) { b.request.readSize = 64; },
       JobFailure::kNone,
       {S::kConnect, S::kRead},
       Failure::kNone,
       kExitOk},
  };
  return cases;
}

std::string Names(const std::vector<Step>& steps) {
  std::string text;
  for (const Step step : steps) text += std::string(text.empty() ? "" : ",") + StepName(step);
  return text;
}

TEST(DeviceJob, OutcomeOfEachConnectAndProcedureFailure) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.request.command = c.command;
    c.arrange(bench);
    RecordingJobWindow window;
    const JobOutcome outcome = bench.Run(window);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(Names(outcome.steps), Names(c.steps));
    EXPECT_EQ(outcome.report.failure, c.met);
    EXPECT_EQ(ExitStatusOf(outcome), c.status);
    EXPECT_EQ(outcome.Succeeded(), c.failure == JobFailure::kNone);
    EXPECT_EQ(FailureText(outcome).empty(), outcome.Succeeded());
  }
}

// A window that shows nothing and reads every panel back as a text that
// names a failure: were an outcome taken from what was shown, it would
// change here. Progress reads back honestly, because the erase bounds its
// polls by the bar's maximum as the window holds it.
class MisleadingWindow final : public JobWindow {
 public:
  void SetPanelText(int, const std::string&) override {}
  std::string PanelText(int) const override { return "No Comms..."; }
  void SetOperationCaption(const std::string&) override {}
  void SetProgressMaximum(float maximum) override { maximum_ = maximum; }
  float ProgressMaximum() const override { return maximum_; }
  void SetProgressValue(float) override {}
  void ProcessPendingEvents() override {}
  int ShowMessage(const std::string&, int buttons, const std::optional<std::string>&) override {
    return buttons == kButtonsYesNo ? kAnswerYes : kAnswerOk;
  }
  void SetPointer(Pointer) override {}
  void SetConnectPressed(bool) override {}
  bool ConnectPressed() const override { return false; }
  void SetControlStates(int32_t) override {}
  void Say(const std::string&) override {}
  void BeginProgress(int) override {}
  void EndProgress() override {}

 private:
  float maximum_ = 100.0f;
};

TEST(DeviceJob, OutcomeDoesNotDependOnTheTextsShown) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bench shown;
    shown.request.command = c.command;
    c.arrange(shown);
    RecordingJobWindow recording;
    const JobOutcome expected = shown.Run(recording);

    Bench hidden;
    hidden.request.command = c.command;
    c.arrange(hidden);
    MisleadingWindow misleading;
    const JobOutcome outcome = hidden.Run(misleading);

    EXPECT_EQ(outcome.failure, expected.failure);
    EXPECT_EQ(Names(outcome.steps), Names(expected.steps));
    EXPECT_EQ(outcome.report.failure, expected.report.failure);
    EXPECT_EQ(outcome.statusText, expected.statusText);
    EXPECT_EQ(outcome.version, expected.version);
    EXPECT_EQ(FailureText(outcome), FailureText(expected));
  }
}

// The run request that could not be sent: the window is shown what a run
// shows, as it always was, and the outcome names the system's error.
TEST(DeviceJob, ARunRequestNotSentFailsWithTheSystemsError) {
  Bench bench;
  bench.request.command = JobCommand::Run;
  bench.FailSends(EIO);
  RecordingJobWindow window;
  const JobOutcome outcome = bench.Run(window);
  EXPECT_EQ(outcome.failure, JobFailure::kDeviceFailed);
  EXPECT_EQ(outcome.statusText, "Run mode is set...");
  EXPECT_EQ(window.panels[1], "Run mode is set...");
  EXPECT_NE(std::find(window.trace.begin(), window.trace.end(), "caption Switched to Run Mode"),
            window.trace.end());
  EXPECT_EQ(FailureText(outcome),
            "Run mode is set...: the run request could not be sent (Input/output error): the "
            "application was not started");
}

// The facts the tool prints and puts in its JSON: the device's own, and the
// words of a failure.
TEST(DeviceJob, OutcomeCarriesTheDeviceAndTheFailureInWords) {
  Bench bench;
  bench.request.command = JobCommand::Verify;
  RecordingJobWindow window;
  const JobOutcome outcome = bench.Run(window);
  EXPECT_EQ(outcome.version, "Corvax BL V1.2");
  EXPECT_EQ(outcome.flashSize, 512 * 1024);
  EXPECT_EQ(outcome.deviceId, 42);
  EXPECT_EQ(outcome.deviceName, "Bench board");
  EXPECT_EQ(outcome.statusText, "Verify ERROR");
  EXPECT_EQ(outcome.detail,
            "Verify Error at 0x9D000000; the byte at 0x9D000000 (block 0) reads back 0xFF, the "
            "image holds 0x01");
  EXPECT_EQ(FailureText(outcome), "Verify ERROR: " + outcome.detail);
}

// The tool's verify reads each block's reply as soon as it has come (a wait
// of 0, unless --read-wait says otherwise); the fixed 300 ms before each
// read is the window's, and the tool's with --read-wait 300. Counted on the
// job's clock, so the machine's speed plays no part.
TEST(DeviceJob, TheToolsVerifyWaitsNoFixedTimePerBlock) {
  constexpr uint64_t kBlocks = kImageBytes / kBlockSize;
  struct Case {
    const char* name;
    uint32_t readWaitMs;
    uint64_t leastSlept;
    uint64_t mostSlept;
  };
  const Case cases[] = {
      // Less than one fixed wait for the whole verify.
      {"the tool's default", 0, 0, kReadWaitMs - 1},
      {"--read-wait 300", kReadWaitMs, kBlocks * kReadWaitMs, kBlocks * kReadWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    std::copy_n(bench.image.ProgramImage.begin(), kImageBytes, bench.device.flash.begin());
    bench.request.command = JobCommand::Verify;
    bench.request.readWaitMs = c.readWaitMs;
    RecordingJobWindow window;
    const JobOutcome outcome = bench.Run(window);
    EXPECT_TRUE(outcome.Succeeded()) << FailureText(outcome);
    EXPECT_GE(bench.clock.slept, c.leastSlept);
    EXPECT_LE(bench.clock.slept, c.mostSlept);
  }
}

}  // namespace
}  // namespace flashdesk::testing
