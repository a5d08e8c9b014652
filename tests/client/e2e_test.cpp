// The client end to end: the real framelink, bound lazily from beside the
// test program, talking over a pseudo-terminal to the simulated boot loader.
// Each injected fault must end as the procedures say it ends: the right
// result and texts, within their bounds, and never true when the device's
// flash differs from the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "client/boot_loader_client.h"
#include "sim/sim.h"
#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// Two blocks (512 + 4 bytes) keep each verify at about 600 ms.
constexpr int32_t kExtent = 0x1D000200;
constexpr int32_t kLength = 0x204;
// Attempts the verify makes per block.
constexpr int kVerifyAttempts = 3;

FlashImage TestImage() {
  return MakeImage(kExtent, [](int32_t i) {
    // Every byte the framing escapes occurs, and the extra word stays 0xFF.
    static const uint8_t kSpecial[] = {0x04, 0x05, 0x55};
    return i % 17 == 0 ? kSpecial[(i / 17) % 3] : Pattern(i);
  });
}

bool FlashHolds(const std::vector<uint8_t>& flash, const FlashImage& image) {
  return flash.size() >= kLength &&
         std::equal(flash.begin(), flash.begin() + kLength, image.ProgramImage.begin());
}

enum class Connect { ReadVersion, KnownSize };

// One simulated device on its own port, opened through the bound library and
// asked for its version, as connecting does; or, where the fault numbers
// count requests from the first block, given the device's size directly.
//
// SendGetPacket sends the version request again when a reply is late by
// more than the link's 5 ms read time-out, which a loaded machine can make
// happen; the device then answers twice. The spare answer is read off the
// line here (as the command-line tool does), or every later exchange would take the reply meant for
// the one before it.
struct Bench {
  sim::PtyDevice device;
  BoundLink link;
  RecordingWindow window;
  TavixDevice state;
  TavixContext ctx{link, window, SystemClock(), state};
  std::string version;

  explicit Bench(sim::Config config = {}, Connect connect = Connect::ReadVersion) : device(config) {
    window.recordEvents = false;
    window.recordProgress = false;
    state.PortName = device.Path();
    state.LinkBitRate = 115200;
    state.LinkHandle = link.OpenTavix(state.PortName.c_str(), state.LinkBitRate, 5);
    if (state.LinkHandle <= 0) return;
    if (connect == Connect::KnownSize) {
      state.DeviceFlashSize = config.flashSize;
      return;
    }
    version = ReadVersion(ctx);
    DiscardLateReplies(ctx);
  }
  ~Bench() {
    if (state.LinkHandle > 0) link.CloseTavix(state.LinkHandle);
  }
  bool Sent(uint8_t code) const {
    const auto requests = device.Requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const Bytes& r) { return !r.empty() && r[0] == code; });
  }
};

TEST(EndToEnd, WriteVerifyEraseVersionAndRunThroughTheBoundLibrary) {
  Bench bench;
  ASSERT_GT(bench.state.LinkHandle, 0);
  EXPECT_EQ(bench.version, "Corvax BL V1.2");
  EXPECT_EQ(bench.state.DeviceFlashSize, 512 * 1024);
  EXPECT_EQ(bench.state.DeviceId, 42);

  const FlashImage image = TestImage();
  ASSERT_TRUE(WriteDevice(bench.ctx, image));
  EXPECT_TRUE(FlashHolds(bench.device.Flash(), image));
  EXPECT_TRUE(bench.Sent(kCmdBlankBlock));  // the last word is blank
  EXPECT_TRUE(bench.Sent(kCmdVerifyOk));

  EXPECT_TRUE(VerifyDevice(bench.ctx, image));
  EXPECT_EQ(bench.window.caption, "Verify SUCCESS");

  ASSERT_TRUE(EraseDevice(bench.ctx));
  EXPECT_EQ(bench.window.progressValue, 1200.0f);
  const auto erased = bench.device.Flash();
  EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(VerifyDevice(bench.ctx, image));
  EXPECT_EQ(bench.window.messages.back(), "Verify Error at 0x9D000000");

  RunApplication(bench.ctx);
  EXPECT_EQ(bench.window.caption, "Switched to Run Mode");
  EXPECT_TRUE(bench.device.WaitUntil([](const sim::BootLoader& b) { return b.Running(); },
                                     milliseconds(10000)));
  // A started application no longer speaks the boot loader protocol.
  EXPECT_EQ(ReadVersion(bench.ctx), "");
}

// With a shorter read wait the verify makes the same requests within the
// same attempts, and verifies the same. What it saves in time depends on the
// machine and is shown by the write-and-verify benchmark; here only what
// holds on any machine: the result, and no more read requests than the
// attempts allow (a reply slower than the link's wait is asked for again).
TEST(EndToEnd, AShorterReadWaitVerifiesTheSame) {
  Bench bench;
  const FlashImage image = TestImage();
  ASSERT_TRUE(bench.device.LoadFlash(
      Bytes(image.ProgramImage.begin(), image.ProgramImage.begin() + kLength)));
  bench.ctx.readWaitMs = 5;
  EXPECT_TRUE(VerifyDevice(bench.ctx, image));
  EXPECT_EQ(bench.window.caption, "Verify SUCCESS");
  // The reads, block after block: each asked for at least once and at most
  // once per attempt.
  std::vector<int32_t> blocksRead;
  for (const Bytes& request : bench.device.Requests()) {
    if (request.size() < 8 || request[0] != kCmdRead) continue;
    blocksRead.push_back((ReadLong(request.data() + 4) - static_cast<int32_t>(kVirtualBase)) /
                         kBlockSize);
  }
  ASSERT_FALSE(blocksRead.empty());
  EXPECT_TRUE(std::is_sorted(blocksRead.begin(), blocksRead.end()));
  for (const int32_t block : {0, 1}) {
    const auto asked = std::count(blocksRead.begin(), blocksRead.end(), block);
    EXPECT_GE(asked, 1) << "block " << block;
    EXPECT_LE(asked, kVerifyAttempts) << "block " << block;
  }
  EXPECT_EQ(blocksRead.back(), 1);
}

TEST(EndToEnd, SynchronisationThroughTheBoundLibrary) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "no sync answer" : "answered");
    sim::Config config;
    config.faults.noSync = silent;
    Bench bench(config);
    uint8_t byte = 0;
    int answered = 0;
    // Sync bytes that come back to back are answered; a lone one after a
    // quiet gap too. A few tries show either.
    for (int i = 0; i < 20 && answered == 0; ++i)
      answered += bench.link.SyncTavix(bench.state.LinkHandle, &byte);
    EXPECT_EQ(answered > 0, !silent);
  }
}

// A lost or damaged version reply is made up for by SendGetPacket's attempts;
// a port that is gone gives no version and leaves the size as it was.
TEST(EndToEnd, TheVersionSurvivesALostOrDamagedReply) {
  struct Case {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    std::string version;
    int32_t flashSize;
  };
  const Case cases[] = {
      {"lost", [](sim::Faults& f) { f.dropReplyTo = 1; }, "Corvax BL V1.2", 512 * 1024},
      {"bad sum", [](sim::Faults& f) { f.badChecksumOn = 1; }, "Corvax BL V1.2", 512 * 1024},
      {"noise", [](sim::Faults& f) { f.noise = true; }, "Corvax BL V1.2", 512 * 1024},
      {"port gone",
       [](sim::Faults& f) {
         f.dropReplyTo = 1;
         f.closeAfterRequest = 2;  // the retry meets a closed port
       },
       "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Config config;
    c.fault(config.faults);
    Bench bench(config);
    EXPECT_EQ(bench.version, c.version);
    EXPECT_EQ(bench.state.DeviceFlashSize, c.flashSize);
  }
}

enum class Operation { Write, Verify, Erase };

struct FaultCase {
  const char* name;
  std::function<void(sim::Faults&)> fault;
  Operation operation;
  bool result;
  std::string caption;
  std::vector<std::string> messages;
  bool confirmationSent;
  milliseconds bound;  // loose: what the procedure's own limits allow, and more
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Request numbers for the two-block image: 1-2 the blocks, 3-4 the reads,
// 5 the confirmation.
const FaultCase kFaults[] = {
    {"Clean",
     [](sim::Faults&) {},
     Operation::Write,
     true,
     "Verify SUCCESS",
     {},
     true,
     milliseconds(10000)},
    {"NoiseBetweenFrames",
     [](sim::Faults& f) { f.noise = true; },
     Operation::Write,
     true,
     "Verify SUCCESS",
     {},
     true,
     milliseconds(10000)},
    {"BlockReplyDropped",
     [](sim::Faults& f) { f.dropReplyTo = 2; },
     Operation::Write,
     false,
     "Programming",
     {},
     false,
     milliseconds(40000)},
    {"ReadReplyDropped",
     [](sim::Faults& f) { f.dropReplyTo = 4; },
     Operation::Write,
     false,
     "Verifing",
     {},
     false,
     milliseconds(10000)},
    {"ReadReplyBadSum",
     [](sim::Faults& f) { f.badChecksumOn = 3; },
     Operation::Write,
     false,
     "Verifing",
     {},
     false,
     milliseconds(10000)},
    {"WrongByteReadBack",
     [](sim::Faults& f) { f.wrongByteAt = 0x10; },
     Operation::Write,
     false,
     "Verify ERROR",
     {"Verify Error at 0x9D000010"},
     false,
     milliseconds(10000)},
    {"ConfirmationUnanswered",
     [](sim::Faults& f) { f.dropReplyTo = 5; },
     Operation::Write,
     false,
     "Verify SUCCESS",
     {},
     true,
     milliseconds(10000)},
    {"ConfirmationRefusedE",
     [](sim::Faults& f) { f.confirmStatus = 0x45; },
     Operation::Write,
     false,
     "Verify SUCCESS",
     {},
     true,
     milliseconds(10000)},
    {"ConfirmationRefusedG",
     [](sim::Faults& f) { f.confirmStatus = 0x47; },
     Operation::Write,
     false,
     "Verify SUCCESS",
     {},
     true,
     milliseconds(10000)},
    {"PortClosesDuringWrite",
     [](sim::Faults& f) { f.closeAfterRequest = 1; },
     Operation::Write,
     false,
     "Programming",
     {},
     false,
     milliseconds(40000)},
    {"PortClosesDuringVerify",
     [](sim::Faults& f) { f.closeAfterRequest = 3; },
     Operation::Write,
     false,
     "Verifing",
     {},
     false,
     milliseconds(10000)},
    {"VerifyWrongByte",
     [](sim::Faults& f) { f.wrongByteAt = 0x203; },
     Operation::Verify,
     false,
     "Verify ERROR",
     {"Verify Error at 0x9D000203"},
     false,
     milliseconds(10000)},
    {"VerifyPortCloses",
     [](sim::Faults& f) { f.closeAfterRequest = 1; },
     Operation::Verify,
     false,
     "Verifing",
     {},
     false,
     milliseconds(10000)},
    {"SlowEraseWithinTheBound",
     [](sim::Faults& f) { f.eraseMs = 1500; },
     Operation::Erase,
     true,
     "Erase SUCCESS",
     {},
     false,
     milliseconds(30000)},
    {"EraseBeyondTheBound",
     [](sim::Faults& f) { f.eraseMs = 60000; },
     Operation::Erase,
     false,
     "Erase ERROR",
     {},
     false,
     milliseconds(40000)},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsAsTheProcedureSays) {
  const FaultCase& c = GetParam();
  sim::Config config;
  c.fault(config.faults);
  Bench bench(config, Connect::KnownSize);
  ASSERT_GT(bench.state.LinkHandle, 0);
  const FlashImage image = TestImage();
  if (c.operation == Operation::Verify) {
    ASSERT_TRUE(bench.device.LoadFlash(
        Bytes(image.ProgramImage.begin(), image.ProgramImage.begin() + kLength)));
  }

  const auto start = Steady::now();
  bool result = false;
  switch (c.operation) {
    case Operation::Write:
      result = WriteDevice(bench.ctx, image);
      break;
    case Operation::Verify:
      result = VerifyDevice(bench.ctx, image);
      break;
    case Operation::Erase:
      result = EraseDevice(bench.ctx);
      break;
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Steady::now() - start);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(bench.window.caption, c.caption);
  EXPECT_EQ(bench.window.messages, c.messages);
  EXPECT_LE(elapsed, c.bound);
  if (c.operation != Operation::Erase) {
    EXPECT_EQ(bench.Sent(kCmdVerifyOk), c.confirmationSent);
    // A read-back that passed always means the flash holds the image.
    if (result || bench.window.caption == "Verify SUCCESS") {
      EXPECT_TRUE(FlashHolds(bench.device.Flash(), image));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace flashdesk::testing
