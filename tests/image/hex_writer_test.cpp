// The read-back's HEX writer, read back by the import and by srec_cat:
// records that would cross a 64 KiB boundary are split and the extended
// linear address follows.
#include "image/hex_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "platform/output_file.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::TempFolder;

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

struct HexCase {
  const char* name;
  uint32_t base;
  size_t length;
};

// Lengths that end inside a record, a base that starts 8 bytes before a
// segment ends, and a range across a segment boundary.
const HexCase kHexCases[] = {
    {"one partial record", 0x1D000000, 5},
    {"whole records", 0x1D000000, 64},
    {"across a segment", 0x1D000000, 0x10000 + 40},
    {"starts just below a segment", 0x1D00FFF8, 40},
};

TEST(HexWriter, ImportAndSrecCatReadBackTheBytes) {
  for (const auto& c : kHexCases) {
    TempFolder folder;
    const std::vector<uint8_t> bytes = Pattern(c.length);
    const std::string path = folder / "out.hex";
    ASSERT_TRUE(WriteOutputFile(path, FormatIntelHex(bytes, c.base)).ok) << c.name;

    FlashImage image;
    testing::RecordingWindow window;
    ASSERT_EQ(ImportHexFile(image, path, window), kHexAccepted) << c.name;
    EXPECT_EQ(image.ImageExtent, static_cast<int32_t>(c.base + c.length)) << c.name;
    const size_t offset = c.base - static_cast<uint32_t>(kFlashBase);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.ProgramImage.begin() + offset))
        << c.name;

    const std::string srec = "/usr/bin/srec_cat '" + path + "' -intel -offset -" +
                             std::to_string(c.base) + " -o '" + (folder / "srec.bin") + "' -binary";
    ASSERT_EQ(std::system(srec.c_str()), 0) << c.name;
    EXPECT_EQ(TempFolder::Read(folder / "srec.bin"), std::string(bytes.begin(), bytes.end()))
        << c.name;
  }
}

// Left out, the records of erased bytes change nothing the import builds
// (the image is erased wherever the file is silent); only the extent ends
// at the last byte that is not erased. A segment with nothing but erased
// bytes gets no address record either.
TEST(HexWriter, LeavesOutTheRecordsOfErasedBytes) {
  std::vector<uint8_t> bytes(0x10000 + 64, 0xFF);
  bytes[3] = 0x11;                            // record 0 holds one byte of data
  bytes[0x10000 + 20] = 0x22;                 // and so does the second segment's record 1
  std::fill_n(bytes.begin() + 32, 15, 0x00);  // 15 zeros and one 0xFF: a record of its own
  const std::string kept = FormatIntelHex(bytes, kFlashBase, ErasedRecords::kKeep);
  const std::string lean = FormatIntelHex(bytes, kFlashBase, ErasedRecords::kLeaveOut);
  EXPECT_EQ(lean,
            ":020000041D00DD\n"
            ":10000000FFFFFF11FFFFFFFFFFFFFFFFFFFFFFFFEE\n"
            ":10002000000000000000000000000000000000FFD1\n"
            ":020000041D01DC\n"
            ":10001000FFFFFFFF22FFFFFFFFFFFFFFFFFFFFFFCD\n"
            ":00000001FF\n");
  for (const std::string& text : {kept, lean}) {
    FlashImage image;
    testing::RecordingWindow window;
    ASSERT_EQ(ImportHexBytes(image, text, window), kHexAccepted);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.ProgramImage.begin()));
  }
  EXPECT_EQ(FormatIntelHex(std::vector<uint8_t>(64, 0xFF), kFlashBase, ErasedRecords::kLeaveOut),
            ":00000001FF\n");
}

}  // namespace
}  // namespace flashdesk
