// The protocol engine, byte for byte: replies to every command, requests it
// refuses, the synchronisation rule and each fault.
#include <gtest/gtest.h>

#include "sim/sim.h"
#include "tests/sim/wire.h"

namespace flashdesk::sim {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::Frame;
using testing::Hex;
using testing::ToHex;
using testing::operator+;

constexpr size_t kFlashSize = 512 * 1024;

// Feeds the wire bytes one at a time and returns what the device sent back.
Bytes Feed(BootLoader& device, const Bytes& wire) {
  Bytes out;
  for (uint8_t byte : wire) device.Receive(byte, out);
  return out;
}

Bytes Request(BootLoader& device, const std::string& payload) {
  return Feed(device, Frame(Hex(payload)));
}

Bytes FlashAt(const BootLoader& device, size_t offset, size_t length) {
  const auto& flash = device.Flash();
  return {flash.begin() + static_cast<std::ptrdiff_t>(offset),
          flash.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

// A device whose flash holds 11 22 33 04 55 66 77 88 at offset 0x200.
BootLoader Preset(Config config = {}) {
  BootLoader device(config);
  const Bytes preset = Hex("11 22 33 04 55 66 77 88");
  std::copy(preset.begin(), preset.end(), device.Flash().begin() + 0x200);
  return device;
}

struct ServedCase {
  const char* name;
  const char* request;  // payload
  const char* reply;    // the device's bytes on the wire
  size_t flashOffset;   // flash expected afterwards at this offset
  const char* flash;
};

const ServedCase kServed[] = {
    {"version", "09 00 02 00", "55 55 55 55 00 00 08 00 01 02 2A CB 04", 0x200, "11 22 33 04"},
    {"erase", "03 00 01 00", "55 55 55 55 03 00 01 00 FC 04", 0x200, "FF FF FF FF FF FF FF FF"},
    // The reply's data holds 04 and 55, which go out escaped.
    {"read two words", "01 00 02 00 00 02 00 9D",
     "55 55 55 55 01 00 02 00 00 02 00 9D 11 22 33 05 04 05 55 66 77 88 3A 04", 0x200,
     "11 22 33 04 55 66 77 88"},
    {"read the last word of flash", "01 00 01 00 FC FF 07 9D",
     "55 55 55 55 01 00 01 00 FC FF 07 9D FF FF FF FF 63 04", 0x200, "11 22 33 04"},
    {"write one word", "02 00 01 00 00 04 00 9D DE AD BE EF",
     "55 55 55 55 02 00 01 00 00 05 04 00 9D 5C 04", 0x400, "DE AD BE EF"},
    // A blank block programs nothing: the preset bytes stay (erasing them
    // is the erase's work, not the write's).
    {"blank block", "22 00 02 00 00 02 00 9D", "55 55 55 55 22 00 02 00 00 02 00 9D 3D 04", 0x1FC,
     "FF FF FF FF 11 22 33 04 55 66 77 88"},
    {"confirmation", "08 00 01 01 04 04 00 00", "55 55 55 55 08 F8 04", 0x200, "11 22 33 04"},
    {"run", "00 00 00 00 00 00", "", 0x200, "11 22 33 04"},
};

TEST(BootLoaderTest, ServesEachCommandWithExactBytes) {
  for (const ServedCase& c : kServed) {
    SCOPED_TRACE(c.name);
    BootLoader device = Preset();
    EXPECT_EQ(ToHex(Request(device, c.request)), c.reply);
    const Bytes expected = Hex(c.flash);
    EXPECT_EQ(ToHex(FlashAt(device, c.flashOffset, expected.size())), ToHex(expected));
    ASSERT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(ToHex(device.Requests()[0]), ToHex(Hex(c.request)));
  }
}

TEST(BootLoaderTest, VersionReplyCarriesTheConfiguredValues) {
  Config config;
  config.flashSize = -16;  // a size with its top bit set goes out as it is
  config.major = 10;
  config.minor = 0;
  config.deviceId = 7;
  BootLoader device(config);
  const auto received = Decode(Request(device, "09 00 02 00"));
  ASSERT_EQ(received.frames.size(), 1u);
  EXPECT_EQ(ToHex(received.frames[0]), "F0 FF FF FF 0A 00 07");
  EXPECT_TRUE(device.Flash().empty());
}

TEST(BootLoaderTest, ErasesAtOnceAndAsksForTheReplyToWait) {
  Config config;
  config.faults.eraseMs = 1234;
  BootLoader device = Preset(config);
  Request(device, "09 00 02 00");
  EXPECT_EQ(device.TakeReplyDelay(), 0u);
  Request(device, "03 00 01 00");
  EXPECT_EQ(FlashAt(device, 0x200, 8), Bytes(8, 0xFF));
  EXPECT_EQ(device.TakeReplyDelay(), 1234u);
  EXPECT_EQ(device.TakeReplyDelay(), 0u);
}

// Programming clears bits and only an erase sets them, so a write over
// bytes that were not erased leaves what both have in common, which the
// read-back then shows; after an erase the same write holds.
TEST(BootLoaderTest, AWriteClearsBitsAndOnlyAnEraseSetsThem) {
  BootLoader device = Preset();  // 11 22 33 04 55 66 77 88 at 0x200
  const char* write = "02 00 02 00 00 02 00 9D F0 0F FF 00 5A A5 FF FF";
  EXPECT_FALSE(Request(device, write).empty());
  EXPECT_EQ(ToHex(FlashAt(device, 0x200, 8)), "10 02 33 00 50 24 77 88");
  const auto readBack = Decode(Request(device, "01 00 02 00 00 02 00 9D"));
  ASSERT_EQ(readBack.frames.size(), 1u);
  EXPECT_EQ(ToHex(readBack.frames[0]), "01 00 02 00 00 02 00 9D 10 02 33 00 50 24 77 88");

  Request(device, "03 00 01 00");
  Request(device, write);
  EXPECT_EQ(ToHex(FlashAt(device, 0x200, 8)), "F0 0F FF 00 5A A5 FF FF");
}

// Requests that do not fit their command, or name bytes outside the flash,
// are not served: no reply and the flash untouched.
TEST(BootLoaderTest, IgnoresMalformedRequests) {
  const struct {
    const char* name;
    const char* request;
  } kCases[] = {
      {"unknown command", "07 00 00 00"},
      {"version a byte too long", "09 00 02 00 00"},
      {"erase a byte short", "03 00 01"},
      {"run a byte too long", "00 00 00 00 00 00 00"},
      {"read a byte short", "01 00 01 00 00 02 00"},
      {"write a word short", "02 00 02 00 00 02 00 9D DE AD BE EF"},
      {"write a byte long", "02 00 01 00 00 02 00 9D DE AD BE EF 00"},
      {"read past the end of flash", "01 00 02 00 FC FF 07 9D"},
      {"write past the end of flash", "02 00 01 00 00 00 08 9D DE AD BE EF"},
      {"blank block past the end of flash", "22 00 01 00 00 00 08 9D"},
      {"read at the physical address", "01 00 01 00 00 02 00 1D"},
      {"address whose end wraps the 32 bits", "22 00 02 00 FC FF FF FF"},
      {"read of more words than the flash holds from there", "01 00 FF FF 00 00 05 9D"},
      {"empty payload", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BootLoader device = Preset();
    EXPECT_EQ(ToHex(Request(device, c.request)), "");
    EXPECT_EQ(ToHex(FlashAt(device, 0x200, 8)), "11 22 33 04 55 66 77 88");
    EXPECT_EQ(device.Requests().size(), 1u);
    EXPECT_FALSE(device.Running());
    // The device still serves what follows.
    EXPECT_EQ(Decode(Request(device, "09 00 02 00")).frames.size(), 1u);
  }
}

TEST(BootLoaderTest, DropsFramesThatFailTheirSumOrLieOutsideAFrame) {
  BootLoader device;
  Bytes bad = Frame(Hex("09 00 02 00"));
  bad[bad.size() - 2] ^= 1;  // the checksum
  EXPECT_EQ(ToHex(Feed(device, bad)), "");
  // Bytes with no start byte before them, and an end byte alone.
  EXPECT_EQ(ToHex(Feed(device, Hex("09 00 02 00 F5 04 04"))), "");
  EXPECT_TRUE(device.Requests().empty());
  // A start byte inside a frame restarts it: the frame after it counts.
  const Bytes restarted = Hex("55 01 02 03") + Frame(Hex("09 00 02 00"));
  EXPECT_EQ(Decode(Feed(device, restarted)).frames.size(), 1u);
  ASSERT_EQ(device.Requests().size(), 1u);
  EXPECT_EQ(ToHex(device.Requests()[0]), "09 00 02 00");
}

TEST(BootLoaderTest, StopsAnsweringOnceRunning) {
  BootLoader device;
  Request(device, "00 00 00 00 00 00");
  ASSERT_TRUE(device.Running());
  Bytes out = Request(device, "09 00 02 00");
  device.Receive(0x55, out);
  device.LineQuiet(out);
  EXPECT_EQ(ToHex(out), "");
  EXPECT_EQ(device.Requests().size(), 1u);
}

// The synchronisation rule: a 0x55 followed by quiet is answered with one
// 0x55; the start bytes of a frame are not; a run of more than four is.
TEST(BootLoaderTest, AnswersSyncBytesButNotFrameStarts) {
  const struct {
    const char* name;
    const char* wire;
    bool quietAfter;  // the line then stays quiet
    const char* answer;
  } kCases[] = {
      {"lone sync byte, then quiet", "55", true, "55"},
      {"lone sync byte, not yet quiet", "55", false, ""},
      {"four start bytes, then quiet", "55 55 55 55", true, "55"},
      {"start bytes followed by data", "55 55 55 55 09", true, ""},
      {"an escaped 0x55 is data", "55 05 55", true, ""},
      {"sync after a finished frame", "55 55 55 55 07 00 00 00 F9 04 55", true, "55"},
      {"fifth and sixth of a run answered at once", "55 55 55 55 55 55", false, "55 55"},
      {"a run of six, then quiet: nothing more", "55 55 55 55 55 55", true, "55 55"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BootLoader device;
    Bytes out = Feed(device, Hex(c.wire));
    if (c.quietAfter) device.LineQuiet(out);
    EXPECT_EQ(ToHex(out), c.answer);
    EXPECT_FALSE(device.SyncPending() && c.quietAfter);
  }
}

TEST(BootLoaderTest, SyncAnswerLeavesTheNextFrameWhole) {
  BootLoader device;
  Bytes out;
  device.Receive(0x55, out);
  device.LineQuiet(out);
  // The held byte and the answer do not disturb the frame that follows.
  out = out + Request(device, "09 00 02 00");
  EXPECT_EQ(ToHex(out), "55 55 55 55 55 00 00 08 00 01 02 2A CB 04");
  // A second quiet spell without a new 0x55 answers nothing.
  Bytes more;
  device.LineQuiet(more);
  EXPECT_TRUE(more.empty());
  EXPECT_TRUE(device.Requests().size() == 1 && device.RepliesSent() == 1);
}

// Each fault, on a sequence of three version requests (or as noted).
TEST(BootLoaderTest, MakesEachFault) {
  const Bytes good = Hex("55 55 55 55 00 00 08 00 01 02 2A CB 04");
  const Bytes badSum = Hex("55 55 55 55 00 00 08 00 01 02 2A CC 04");
  const Bytes noisy = Hex("00 A7 3C") + good;
  const struct {
    const char* name;
    Faults faults;
    std::vector<Bytes> replies;
  } kCases[] = {
      {"none", {}, {good, good, good}},
      {"drop reply to request 2", {.dropReplyTo = 2}, {good, {}, good}},
      {"bad checksum on reply 2", {.badChecksumOn = 2}, {good, badSum, good}},
      {"noise before replies", {.noise = true}, {noisy, noisy, noisy}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.faults = c.faults;
    BootLoader device(config);
    for (const Bytes& reply : c.replies)
      EXPECT_EQ(ToHex(Request(device, "09 00 02 00")), ToHex(reply));
    EXPECT_EQ(device.Requests().size(), 3u);
  }
}

TEST(BootLoaderTest, NoSyncFaultAnswersFramesOnly) {
  Config config;
  config.faults.noSync = true;
  BootLoader device(config);
  Bytes out = Feed(device, Hex("55 55 55 55 55 55"));
  device.LineQuiet(out);
  EXPECT_EQ(ToHex(out), "");
  EXPECT_EQ(Decode(Request(device, "09 00 02 00")).frames.size(), 1u);
}

TEST(BootLoaderTest, DroppedReplyStillActsOnTheRequest) {
  Config config;
  config.faults.dropReplyTo = 1;
  BootLoader device(config);
  EXPECT_EQ(ToHex(Request(device, "02 00 01 00 00 00 00 9D 01 02 03 06")), "");
  EXPECT_EQ(ToHex(FlashAt(device, 0, 4)), "01 02 03 06");
}

TEST(BootLoaderTest, WrongByteReadsBackInvertedWhileTheFlashHoldsItRight) {
  Config config;
  config.faults.wrongByteAt = 0x203;
  BootLoader device = Preset(config);
  // The block holding it reads back wrong at that byte only...
  auto received = Decode(Request(device, "01 00 02 00 00 02 00 9D"));
  ASSERT_EQ(received.frames.size(), 1u);
  EXPECT_EQ(ToHex(received.frames[0]), "01 00 02 00 00 02 00 9D 11 22 33 FB 55 66 77 88");
  // ...a read that ends just before it is right, and the flash is intact.
  received = Decode(Request(device, "01 00 01 00 FC 01 00 9D"));
  EXPECT_EQ(ToHex(received.frames.at(0)), "01 00 01 00 FC 01 00 9D FF FF FF FF");
  EXPECT_EQ(ToHex(FlashAt(device, 0x200, 4)), "11 22 33 04");
}

TEST(BootLoaderTest, ConfirmationAnswersWithTheConfiguredStatus) {
  for (uint8_t status : {0x45, 0x47, 0x00}) {
    Config config;
    config.faults.confirmStatus = status;
    BootLoader device(config);
    const auto received = Decode(Request(device, "08 00 01 01 04 04 00 00"));
    ASSERT_EQ(received.frames.size(), 1u);
    EXPECT_EQ(received.frames[0], Bytes{status});
  }
}

TEST(BootLoaderTest, CloseFaultFiresOnItsRequestAndLosesTheReply) {
  Config config;
  config.faults.closeAfterRequest = 2;
  BootLoader device(config);
  EXPECT_EQ(Decode(Request(device, "09 00 02 00")).frames.size(), 1u);
  EXPECT_FALSE(device.WantsClose());
  EXPECT_EQ(ToHex(Request(device, "02 00 01 00 00 00 00 9D 01 02 03 06")), "");
  EXPECT_TRUE(device.WantsClose());
  EXPECT_EQ(ToHex(FlashAt(device, 0, 4)), "01 02 03 06");
}

// The read-counting close fires on the k-th read whatever came before it:
// version requests asked again, as a host does when a reply is late, do not
// move it.
TEST(BootLoaderTest, ReadCloseFaultFiresOnItsReadAlone) {
  Config config;
  config.faults.closeAfterRead = 2;
  BootLoader device(config);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Decode(Request(device, "09 00 02 00")).frames.size(), 1u);
  }
  EXPECT_EQ(Decode(Request(device, "01 00 02 00 00 02 00 9D")).frames.size(), 1u);
  EXPECT_FALSE(device.WantsClose());
  EXPECT_EQ(ToHex(Request(device, "01 00 02 00 00 02 00 9D")), "");
  EXPECT_TRUE(device.WantsClose());
}

TEST(BootLoaderTest, FlashStartsErasedAndIsBoundedInSize) {
  EXPECT_EQ(BootLoader(Config{}).Flash(), Bytes(kFlashSize, 0xFF));
  Config huge;
  huge.flashSize = 0x7FFFFFFF;  // reported as it is, backed by 16 MiB
  BootLoader device(huge);
  EXPECT_EQ(device.Flash().size(), size_t{1} << 24);
  EXPECT_EQ(ToHex(Decode(Request(device, "09 00 02 00")).frames.at(0)), "FF FF FF 7F 01 02 2A");
}

}  // namespace
}  // namespace flashdesk::sim
