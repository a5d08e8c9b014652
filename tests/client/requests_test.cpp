// The request layouts, the 32-bit fields and the size check.
#include <gtest/gtest.h>

#include "tests/client/client_rig.h"

namespace flashdesk::testing {
namespace {

// The last two 0xAA bytes are sentinels that show a write running past the field.
TEST(LongFields, AreLittleEndianAndTouchOnlyFourBytes) {
  uint8_t bytes[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // The address is above the largest int32_t, so it is cast, and its bit pattern must survive the
  // trip into the bytes.
  WriteLong(bytes, static_cast<int32_t>(0x9D000600u));
  EXPECT_EQ(Bytes(bytes, bytes + 6), (Bytes{0x00, 0x06, 0x00, 0x9D, 0xAA, 0xAA}));
  const uint8_t size[] = {0x00, 0x00, 0x08, 0x00};
  EXPECT_EQ(ReadLong(size), 524288);
  const uint8_t negative[] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadLong(negative), -2);
}

// Here k is the block's index and n its bytes, while length is the whole request: 8 header bytes,
// plus n data bytes unless the block is blank.
struct BlockCase {
  const char* name;
  int32_t k;
  int32_t n;
  uint8_t fill;  // every image byte of the block
  int32_t length;
  Bytes header;
};

TEST(BlockRequests, CarryWordCountAndVirtualAddress) {
  // The header holds the command, a zero byte, the word count in two bytes and the address in
  // four, low byte first. Block 3 has 512 / 4 = 0x80 words and starts at 3 * 512 = 0x600, hence
  // 0x9D000600. A block of nothing but 0xFF changes the command to 0x22 and carries no data.
  const BlockCase cases[] = {
      {"full block 3", 3, 512, 0x12, 520, {0x02, 0x00, 0x80, 0x00, 0x00, 0x06, 0x00, 0x9D}},
      {"last word of 0x404", 2, 4, 0x34, 12, {0x02, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x9D}},
      {"blank last word", 2, 4, 0xFF, 8, {0x22, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x9D}},
      {"blank 260 bytes", 0, 260, 0xFF, 8, {0x22, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x9D}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlashImage image;
    std::fill_n(image.ProgramImage.begin() + c.k * kBlockSize, c.n, c.fill);
    uint8_t buffer[5001] = {};
    ASSERT_EQ(BuildWriteRequest(buffer, image, c.k, c.n), c.length);
    EXPECT_EQ(Bytes(buffer, buffer + 8), c.header);
    if (c.length > 8) {
      EXPECT_EQ(Bytes(buffer + 8, buffer + c.length), Bytes(c.n, c.fill));
    }
  }
}

// The odd byte is the block's last, so a blank check that stops early would miss it. It lands at 8
// + 511 = 519 in the request.
TEST(BlockRequests, AWriteWithOneNonBlankByteSendsTheData) {
  FlashImage image;
  image.ProgramImage[kBlockSize + 511] = 0xFE;  // the last byte of block 1
  uint8_t buffer[5001] = {};
  ASSERT_EQ(BuildWriteRequest(buffer, image, 1, 512), 520);
  EXPECT_EQ(buffer[0], kCmdWrite);
  EXPECT_EQ(buffer[519], 0xFE);
}

TEST(BlockRequests, ReadAndConfirmationLayouts) {
  uint8_t buffer[16] = {};
  ASSERT_EQ(BuildReadRequest(buffer, 1, 512), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x01, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x9D}));
  // The confirmation carries 0x404 / 4 = 0x101 words and then the plain byte length, without the
  // 0x9D base of the block addresses.
  ASSERT_EQ(BuildVerifyOkRequest(buffer, 0x404), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x08, 0x00, 0x01, 0x01, 0x04, 0x04, 0x00, 0x00}));
}

struct SizeCase {
  const char* name;
  int32_t flashSize;
  bool passes;
};

TEST(SizeCheck, RefusesAnImageLargerThanTheFlashWhateverTheAnswer) {
  const SizeCase cases[] = {
      {"equal passes", 0x404, true},
      {"one word short fails", 0x400, false},
      {"negative size fails", -2147483647 - 1, false},
  };
  using Procedure = bool (*)(TavixContext&, const FlashImage&);
  const std::pair<const char*, Procedure> procedures[] = {{"write", WriteDevice},
                                                          {"verify", VerifyDevice}};
  // The image's length is 0x404, one word more than the extent suggests, so a flash of 0x400 bytes
  // is too small.
  const FlashImage image = MakeImage(0x1D000400, Pattern);
  for (const SizeCase& c : cases) {
    for (const auto& [procName, procedure] : procedures) {
      for (int answer : {kAnswerOk, kAnswerCancel}) {
        SCOPED_TRACE(std::string(c.name) + " " + procName + " answer " + std::to_string(answer));
        ClientRig rig(c.flashSize);
        // One answer is for the direct check and one for the check inside the procedure.
        rig.window.answers = {answer, answer};
        EXPECT_EQ(CheckImageSize(rig.ctx, image), c.passes);
        if (c.passes) continue;
        // Drops what the direct check traced, so the comparison proves that the procedure itself
        // shows the message exactly once.
        rig.window.trace.clear();
        EXPECT_FALSE(procedure(rig.ctx, image));
        EXPECT_EQ(rig.window.trace,
                  (std::vector<std::string>{"message [Code Size is bigger than the available Flash "
                                            "memory] buttons 1 title Memory Size Error"}));
        EXPECT_TRUE(rig.link.calls.empty());
      }
    }
  }
}

// Unlike an oversized image, an empty one is refused without a message.
TEST(SizeCheck, AnImageNeverLoadedIsRefusedWithoutTouchingTheLink) {
  ClientRig rig;
  FlashImage image;  // ImageExtent 0
  EXPECT_FALSE(WriteDevice(rig.ctx, image));
  EXPECT_FALSE(VerifyDevice(rig.ctx, image));
  EXPECT_TRUE(rig.link.calls.empty());
  EXPECT_TRUE(rig.window.trace.empty());
}

}  // namespace
}  // namespace flashdesk::testing
