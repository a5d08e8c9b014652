// The read command's HEX writer, read back by the tool's own import and by
// srec_cat: records that would cross a 64 KiB boundary are split and the
// extended linear address follows.
#include "image/hex_writer.h"

#include <gtest/gtest.h>

#include "image/hex_file.h"
#include "platform/output_file.h"
#include "tests/cli/cli_rig.h"
#include "tests/support/recording_window.h"

namespace flashdesk::clitest {
namespace {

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

TEST(CliHexWriter, ImportAndSrecCatReadBackTheBytes) {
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

    const Outcome srec =
        RunProgram({"/usr/bin/srec_cat", path, "-intel", "-offset", "-" + std::to_string(c.base),
                    "-o", folder / "srec.bin", "-binary"});
    ASSERT_EQ(srec.status, 0) << c.name << srec.err;
    EXPECT_EQ(ReadFile(folder / "srec.bin"), std::string(bytes.begin(), bytes.end())) << c.name;
  }
}

TEST(CliHexWriter, FailedWriteLeavesNoFile) {
  TempFolder folder;
  const std::string path = (folder.Path() / "missing-folder" / "out.hex").string();
  EXPECT_FALSE(WriteOutputFile(path, ":00000001FF\n").ok);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace flashdesk::clitest
