// The device on a pseudo-terminal, driven with plain reads and writes on its
// port: replies, synchronisation the way the host does it, pacing, the faults
// that show only on a port, and stopping.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/sim.h"
#include "tests/sim/host_port.h"

namespace flashdesk::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::Bytes;
using testing::Decode;
using testing::Frame;
using testing::Hex;
using testing::HostPort;
using testing::ToHex;
using testing::operator+;

const Bytes kVersionRequest = Hex("09 00 02 00");
const Bytes kVersionReply = Hex("00 00 08 00 01 02 2A");

Config Paced(uint32_t bitRate) {
  Config config;
  config.bitRate = bitRate;
  return config;
}

double Elapsed(steady_clock::time_point since) {
  return std::chrono::duration<double>(steady_clock::now() - since).count();
}

class PacedDeviceTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PacedDeviceTest, AnswersARequestWithExactlyItsReply) {
  PtyDevice device(Paced(GetParam()));
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  const auto received = Decode(host.ReadFrames(1));
  ASSERT_EQ(received.frames.size(), 1u);
  EXPECT_EQ(ToHex(received.frames[0]), ToHex(kVersionReply));
  EXPECT_EQ(received.badFrames, 0);
  EXPECT_TRUE(received.noise.empty());
  ASSERT_EQ(device.Requests().size(), 1u);
  EXPECT_EQ(device.Requests()[0], kVersionRequest);
}

// The host's connect: one 0x55, up to 5 ms for any answer, again up to 1000
// times. At 1200 bit/s a byte takes 8.3 ms on the line, so answers arrive a
// few tries late; they must come all the same.
TEST_P(PacedDeviceTest, SynchronisesTheWayTheHostDoes) {
  PtyDevice device(Paced(GetParam()));
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  Bytes answer;
  int tries = 0;
  while (answer.empty() && tries < 1000) {
    ++tries;
    ASSERT_TRUE(host.Write({0x55}));
    answer = host.ReadUntil([](const Bytes& got) { return !got.empty(); }, milliseconds(5));
  }
  ASSERT_FALSE(answer.empty()) << "no answer to " << tries << " sync bytes";
  EXPECT_EQ(answer[0], 0x55);
  // Sync answers still in flight are start bytes: the version reply that
  // follows decodes whole.
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  const auto received = Decode(host.ReadFrames(1));
  ASSERT_EQ(received.frames.size(), 1u);
  EXPECT_EQ(ToHex(received.frames[0]), ToHex(kVersionReply));
  EXPECT_TRUE(received.noise.empty());
}

INSTANTIATE_TEST_SUITE_P(BitRates, PacedDeviceTest, ::testing::Values(0u, 115200u, 9600u, 1200u),
                         [](const auto& info) {
                           return info.param ? std::to_string(info.param) : std::string("unpaced");
                         });

TEST(PtyDeviceTest, StoresWrittenBlocksAndReadsThemBack) {
  PtyDevice device;
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  Bytes write = Hex("02 00 80 00 00 02 00 9D");
  for (int i = 0; i < 512; ++i) write.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_TRUE(host.Write(Frame(write) + Frame(Hex("01 00 80 00 00 02 00 9D"))));
  const auto received = Decode(host.ReadFrames(2));
  ASSERT_EQ(received.frames.size(), 2u);
  EXPECT_EQ(ToHex(received.frames[0]), "02 00 80 00 00 02 00 9D");
  const Bytes data(write.begin() + 8, write.end());
  EXPECT_EQ(received.frames[1], Hex("01 00 80 00 00 02 00 9D") + data);
  const Bytes flash = device.Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x200, flash.begin() + 0x400), data);
  EXPECT_EQ(flash[0x1FF], 0xFF);
  EXPECT_EQ(flash[0x400], 0xFF);
}

// At 9600 bit/s a byte takes 1.04 ms each way: the 10 request bytes and the
// 13 reply bytes cannot pass in less than 23 byte times.
TEST(PtyDeviceTest, PacesBothDirections) {
  PtyDevice device(Paced(9600));
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  const auto start = steady_clock::now();
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  ASSERT_EQ(Decode(host.ReadFrames(1)).frames.size(), 1u);
  EXPECT_GE(Elapsed(start), 23 * 10 / 9600.0);
}

TEST(PtyDeviceTest, HoldsTheEraseReplyForTheEraseTime) {
  Config config;
  config.faults.eraseMs = 150;
  PtyDevice device(config);
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  const auto start = steady_clock::now();
  ASSERT_TRUE(host.Write(Frame(Hex("03 00 01 00"))));
  ASSERT_EQ(Decode(host.ReadFrames(1)).frames.size(), 1u);
  EXPECT_GE(Elapsed(start), 0.150);
}

// The host closes its port when it disconnects and opens it again later.
TEST(PtyDeviceTest, ServesAHostThatClosesAndReopens) {
  PtyDevice device;
  for (int round = 0; round < 2; ++round) {
    HostPort host(device.Path());
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
    EXPECT_EQ(Decode(host.ReadFrames(1)).frames.size(), 1u) << "round " << round;
  }
  EXPECT_FALSE(device.Closed());
}

TEST(PtyDeviceTest, DroppedReplyLeavesOnlyTheNextOne) {
  Config config;
  config.faults.dropReplyTo = 1;
  PtyDevice device(config);
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Write(Frame(Hex("03 00 01 00"))));
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  const auto received = Decode(host.ReadFrames(1));
  ASSERT_EQ(received.frames.size(), 1u);
  EXPECT_EQ(ToHex(received.frames[0]), ToHex(kVersionReply));
}

TEST(PtyDeviceTest, CloseFaultHangsUpThePort) {
  Config config;
  config.faults.closeAfterRequest = 2;
  PtyDevice device(config);
  HostPort host(device.Path());
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  ASSERT_EQ(Decode(host.ReadFrames(1)).frames.size(), 1u);
  ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
  const Bytes rest = host.ReadFrames(1);
  EXPECT_TRUE(host.failed) << "read " << ToHex(rest);
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(device.Closed());
  EXPECT_FALSE(host.Write(Frame(kVersionRequest)));
  EXPECT_EQ(device.Requests().size(), 2u);
}

// Behind an adapter the replies reach the host late and in packets, but
// byte for byte as sent.
TEST(PtyDeviceTest, AnAdapterHoldsRepliesBackAndDeliversThemUnchanged) {
  for (const uint32_t packetBytes : {62u, 510u}) {
    SCOPED_TRACE(packetBytes);
    Config config = Paced(115200);
    config.adapter.holdBackMs = 16;
    config.adapter.packetBytes = packetBytes;
    PtyDevice device(config);
    HostPort host(device.Path());
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Write(Frame(kVersionRequest) + Frame(Hex("01 00 80 00 00 00 00 9D"))));
    const auto received = Decode(host.ReadFrames(2));
    ASSERT_EQ(received.frames.size(), 2u);
    EXPECT_EQ(ToHex(received.frames[0]), ToHex(kVersionReply));
    EXPECT_EQ(received.frames[1], Hex("01 00 80 00 00 00 00 9D") + Bytes(512, 0xFF));
    EXPECT_EQ(received.badFrames, 0);
  }
}

// An unplugged adapter takes the port with it: the host's reads fail, the
// device hears nothing more, and replies on their way are lost.
TEST(PtyDeviceTest, AnUnpluggedAdapterHangsUpThePort) {
  const struct {
    const char* name;
    int64_t afterBytes;
    int64_t afterMs;
    size_t replies;  // version replies that reach the host first (by time: at most)
  } cases[] = {
      {"inside the first request", 5, -1, 0},
      {"with the second request's last byte", 20, -1, 1},
      {"a while after the first byte", -1, 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.adapter.holdBackMs = 4;
    config.adapter.unplugAfterBytes = c.afterBytes;
    config.adapter.unplugAfterMs = c.afterMs;
    PtyDevice device(config);
    HostPort host(device.Path());
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Write(Frame(kVersionRequest)));
    const size_t arrived = Decode(host.ReadFrames(c.replies, milliseconds(10'000))).frames.size();
    // An unplug on time comes first wherever a loaded machine holds the
    // reply back that long; one by bytes is where it is on any machine.
    const bool onTime = c.afterBytes < 0;
    if (onTime) {
      ASSERT_LE(arrived, c.replies);
    } else {
      ASSERT_EQ(arrived, c.replies);
    }
    if (!onTime) host.Write(Frame(kVersionRequest));
    const Bytes rest = host.ReadFrames(1);
    EXPECT_TRUE(host.failed) << "read " << ToHex(rest);
    EXPECT_TRUE(Decode(rest).frames.empty());
    EXPECT_TRUE(device.Closed());
    EXPECT_FALSE(host.Write(Frame(kVersionRequest)));
    if (onTime) {
      EXPECT_GE(device.Requests().size(), arrived);
      EXPECT_LE(device.Requests().size(), 1u);
    } else {
      EXPECT_EQ(device.Requests().size(), c.replies);
    }
  }
}

TEST(PtyDeviceTest, StopsPromptlyWhileAReplyIsHeld) {
  Config config;
  config.faults.eraseMs = 600'000;
  auto device = std::make_unique<PtyDevice>(config);
  HostPort host(device->Path());
  ASSERT_TRUE(host.Open());
  ASSERT_TRUE(host.Write(Frame(Hex("03 00 01 00"))));
  ASSERT_TRUE(device->WaitUntil([](const BootLoader& b) { return !b.Requests().empty(); },
                                milliseconds(10'000)));
  const auto start = steady_clock::now();
  device->Stop();
  EXPECT_TRUE(device->Closed());
  device.reset();
  EXPECT_LT(Elapsed(start), 5.0);
}

TEST(PtyDeviceTest, LoadsFlashThatFits) {
  Config config;
  config.flashSize = 8;
  PtyDevice device(config);
  EXPECT_FALSE(device.LoadFlash(Bytes(9, 0x00)));
  EXPECT_EQ(device.Flash(), Bytes(8, 0xFF));
  EXPECT_TRUE(device.LoadFlash(Hex("01 02 03")));
  EXPECT_EQ(ToHex(device.Flash()), "01 02 03 FF FF FF FF FF");
}

}  // namespace
}  // namespace flashdesk::sim
