// The failure report that the procedures fill for a front end that says
// more than the window's texts: what failed and where, in words, for each
// way a procedure fails; and the window sees the same with or without it.
#include <gtest/gtest.h>

#include <functional>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

// The procedures cover one word beyond the extent: 0x400 + 4 = 0x404, the 1028 bytes that the
// ImageTooLarge case reports.
constexpr int32_t kExtent404 = 0x1D000400;  // blocks of 512, 512 and 4 bytes

enum class Procedure { Write, Verify, Erase, Version };

struct ReportCase {
  const char* name;
  Procedure procedure;
  // Changes the answers of a device that otherwise answers everything.
  std::function<void(FakeDevice&, FakeLink&)> fault;
  Failure failure;
  std::string description;
};

// googletest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// The device's answer to request `number` (from 1) replaced by `reply`; the
// rest as the device answers.
void ReplaceAnswer(FakeDevice& device, FakeLink& link, size_t number, FakeLink::Reply reply) {
  // The counter lives inside the lambda, hence mutable, and starts at zero for each run. The
  // device and link are held by reference and must outlive the callback's use; number and reply
  // are copies.
  link.onGet = [&device, &link, number, reply, answered = size_t{0}](const Bytes& request,
                                                                     int32_t) mutable {
    // Only a request not seen before queues an answer, so repeated polls for one request get one
    // frame at most. For the replaced request device.Answer is not called at all.
    if (link.requests.size() > answered) {
      answered = link.requests.size();
      device.line.push_back(answered == number ? reply : device.Answer(request));
    }
    // After the replacement is taken, further polls time out: a bad frame for block 1 is followed
    // by 599 time-outs, which makes the 600 polls in the description.
    if (device.line.empty()) return FakeLink::Code(FRAMELINK_TIMEOUT);
    FakeLink::Reply next = device.line.front();
    device.line.pop_front();
    return next;
  };
}

// With three blocks a write sends requests 1-3 for the blocks, 4-6 for the reads and 7 for the
// confirmation; a verify sends its reads as 1-3. Descriptions count blocks from 0, so request 2 is
// block 1 at 0x9D000200. Stored lengths include one byte beyond the payload: 99 bytes count as
// 100, and a full read needs 8 + 512 + 1 = 521.
const ReportCase kCases[] = {
    {"BlockUnansweredAfterABadFrame", Procedure::Write,
     [](FakeDevice& d, FakeLink& l) {
       ReplaceAnswer(d, l, 2, FakeLink::Code(FRAMELINK_BAD_CHECKSUM));
     },
     Failure::kBlockUnanswered,
     "no reply to block 1 at 0x9D000200 in 600 polls (599 time-outs, 1 bad checksum)"},
    {"ReadBackTooShort", Procedure::Verify,
     [](FakeDevice& d, FakeLink& l) { ReplaceAnswer(d, l, 1, FakeLink::Frame(Bytes(99, 0))); },
     Failure::kReadTooShort, "the read-back of block 0 at 0x9D000000 stored 100 bytes, 521 needed"},
    {"ReadBackUnanswered", Procedure::Verify,
     [](FakeDevice& d, FakeLink& l) { ReplaceAnswer(d, l, 2, FakeLink::Code(FRAMELINK_TIMEOUT)); },
     Failure::kReadUnanswered,
     "no reply to the read-back of block 1 at 0x9D000200 in 3 attempts (3 time-outs)"},
    {"Mismatch", Procedure::Verify, [](FakeDevice& d, FakeLink&) { d.flash[0x210] ^= 0xFF; },
     Failure::kMismatch, "the byte at 0x9D000210 (block 1) reads back 0x8E, the image holds 0x71"},
    {"ConfirmationRefused", Procedure::Write,
     [](FakeDevice& d, FakeLink&) { d.confirmStatus = 0x47; }, Failure::kConfirmRefused,
     "the boot loader refused the confirmation with status 0x47 ('G')"},
    {"ConfirmationUnanswered", Procedure::Write,
     [](FakeDevice& d, FakeLink& l) { ReplaceAnswer(d, l, 7, FakeLink::Code(FRAMELINK_TIMEOUT)); },
     Failure::kConfirmUnanswered, "no answer to the confirmation in 1 attempt (1 time-out)"},
    {"ConfirmationEmptyThenLost", Procedure::Write,
     [](FakeDevice& d, FakeLink& l) { ReplaceAnswer(d, l, 7, FakeLink::Code(0)); },
     Failure::kConfirmUnanswered,
     "no answer to the confirmation in 2 attempts (1 time-out, 1 empty frame)"},
    {"EraseUnanswered", Procedure::Erase,
     [](FakeDevice& d, FakeLink& l) { ReplaceAnswer(d, l, 1, FakeLink::Code(FRAMELINK_TIMEOUT)); },
     Failure::kEraseUnanswered, "no reply to the erase in 1200 polls (1200 time-outs)"},
    {"ImageTooLarge", Procedure::Write, [](FakeDevice& d, FakeLink&) { d.flash.resize(0x400); },
     Failure::kImageTooLarge, "the image's 1028 bytes exceed the device's flash of 1024 bytes"},
    {"VersionTooShort", Procedure::Version,
     [](FakeDevice&, FakeLink& l) {
       // The device's own answer is unhooked so that the scripted four-byte frame is the reply.
       l.onSendGet = nullptr;
       l.sendGetReplies = {FakeLink::Frame({0x03, 0x00, 0x01, 0x00})};
     },
     Failure::kVersionTooShort,
     "a version reply of 4 bytes holds no version: 7 are needed for the flash size, version and "
     "id"},
    {"VersionUnanswered", Procedure::Version,
     [](FakeDevice&, FakeLink& l) { l.onSendGet = nullptr; }, Failure::kVersionUnanswered,
     "no version reply in 10 attempts (each timed out or failed its sum check)"},
};

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {};

// One run of the case's procedure; the window's trace and the report.
std::vector<std::string> RunCase(const ReportCase& c, FailureReport* report) {
  ClientRig rig;
  FakeDevice device;
  device.Attach(rig.link);
  const FlashImage image = MakeImage(kExtent404, Pattern);
  // With the image already in flash, a verify fails only through the fault. For Mismatch, offset
  // 0x210 holds 528 * 7 + 1 = 3697, low byte 0x71, which the fault flips to 0x8E.
  std::copy_n(image.ProgramImage.begin(), 0x404, device.flash.begin());
  // The fault must follow the attach and the copy: it may replace the link's handlers, flip a byte
  // the copy would restore, or shrink the flash to 0x400 bytes, too small for the copy.
  c.fault(device, rig.link);
  // Read after the fault, so that a shrunken flash reaches the client as 1024 bytes.
  rig.device.DeviceFlashSize = static_cast<int32_t>(device.flash.size());
  rig.ctx.report = report;
  bool ok = false;
  switch (c.procedure) {
    case Procedure::Write:
      ok = WriteDevice(rig.ctx, image);
      break;
    case Procedure::Verify:
      ok = VerifyDevice(rig.ctx, image);
      break;
    case Procedure::Erase:
      ok = EraseDevice(rig.ctx);
      break;
    case Procedure::Version:
      ok = !ReadVersion(rig.ctx).empty();
      break;
  }
  // Not an ASSERT, which googletest allows only in functions returning void.
  EXPECT_FALSE(ok);
  return rig.window.trace;
}

TEST_P(FailureReportTest, SaysWhatFailedAndWhereWithoutChangingTheWindow) {
  const ReportCase& c = GetParam();
  FailureReport report;
  const std::vector<std::string> withReport = RunCase(c, &report);
  EXPECT_EQ(report.failure, c.failure);
  EXPECT_EQ(DescribeFailure(report), c.description);
  // The second run starts from a new rig and device, so equal traces mean that a null report
  // changes no call, caption or progress step.
  EXPECT_EQ(RunCase(c, nullptr), withReport);
}

INSTANTIATE_TEST_SUITE_P(Procedures, FailureReportTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace flashdesk::testing
