/*
 * Feeds hand-made HEX text to the import and compares the return code, ImageExtent, ProgramImage
 * and the messages with what the text should give. ImportHexBytes takes the text from memory,
 * ImportHexFile takes a path and ImportHexSource a ByteSource, so small tables, real files and
 * failing reads are all tried. An accepted file must replace the whole previous image; a refused
 * one must leave image and extent as they were and put one message in the RecordingWindow. The
 * window keeps adding to its trace, so a test that compares it exactly clears what earlier
 * refusals left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_scan.h"
#include "tests/image/hex_records.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::DataRecord;
using testing::HexRecord;
using testing::kEndRecord;
using testing::RecordingWindow;
using testing::UpperAddress;

// Counts up from first, so a byte stored at the wrong offset shows: Bytes(16, 0x80) is 0x80 to
// 0x8F. Past 255 the values start again at 0.
std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// A run of bytes expected in ProgramImage. The offset counts from kFlashBase: segment 0x1D08 with
// record address 0xFFF0 gives 0x8FFF0.
struct Stored {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

struct ImportCase {
  const char* name;
  std::string bytes;  // followed by the end record
  // Absolute address one past the furthest record stored, or 0 when no data record fell in the
  // window.
  int32_t extent;
  // Offsets that no entry covers are expected to read kErasedByte.
  std::vector<Stored> stored;
};

// The hand-written lines carry checksums that fit how the fields are read. ":DF0000041D" sums to
// 0xDF + 0x04 + 0x1D = 0x100, and its address field holds just "1D", which is 0x001D and not
// 0x1D00, so the data after it is dropped. In ":0A000000F6" the F6 in column 10 is the first of
// ten data bytes, and the nine columns pairs missing after it read 0. In ":01 1 200AB51" the
// address field " 1 2" gives 0x12, while the sum takes it as the pairs 1 and 2.
const ImportCase kImportCases[] = {
    {"data before the first type 4 is dropped",
     DataRecord(0, {1, 2}) + UpperAddress(0x1D00),
     0,
     {}},
    {"upper half of wire addresses stores nothing",
     UpperAddress(0x9D00) + DataRecord(0, {1}),
     0,
     {}},
    {"segment 0x1D09 is outside the window", UpperAddress(0x1D09) + DataRecord(0, {1}), 0, {}},
    {"segment 0x1CFF is outside the window", UpperAddress(0x1CFF) + DataRecord(0xFFF0, {1}), 0, {}},
    {"one byte at the flash base",
     UpperAddress(0x1D00) + DataRecord(0, {0x42}),
     0x1D000001,
     {{0, {0x42}}}},
    {"record in the last segment is stored whole past it",
     UpperAddress(0x1D08) + DataRecord(0xFFF0, Bytes(32)),
     0x1D090010,
     {{0x8FFF0, Bytes(32)}}},
    {"highest offset the import can write",
     UpperAddress(0x1D08) + DataRecord(0xFFFF, std::vector<uint8_t>(255, 0xA5)),
     0x1D0900FE,
     {{0x8FFFF, std::vector<uint8_t>(255, 0xA5)}}},
    {"later bytes stand, extent is the largest end",
     UpperAddress(0x1D00) + DataRecord(0x10, {1, 2, 3, 4}) + DataRecord(0x0E, {9, 9, 9}),
     0x1D000014,
     {{0x0E, {9, 9, 9, 2, 3, 4}}}},
    {"byte count 0 raises the extent",
     UpperAddress(0x1D01) + DataRecord(0x0200, {}),
     0x1D010200,
     {}},
    {"byte count 0 below the extent leaves it",
     UpperAddress(0x1D00) + DataRecord(0x100, {5}) + DataRecord(0x10, {}),
     0x1D000101,
     {{0x100, {5}}}},
    {"type 4 with byte count 3 reads columns 10-13",
     ":030000041D00AA32\r\n" + DataRecord(4, {7}),
     0x1D000005,
     {{4, {7}}}},
    {"type-4 value cut short reads its digits alone",
     ":DF0000041D\r\n" + DataRecord(0, {1}),
     0,
     {}},
    {"type 2 changes nothing",
     UpperAddress(0x1D01) + HexRecord(2, 0, {0x10, 0x00}) + DataRecord(0, {7}),
     0x1D010001,
     {{0x10000, {7}}}},
    {"each type 4 sets the segment",
     UpperAddress(0x1D00) + DataRecord(0, {1}) + UpperAddress(0x1D02) + DataRecord(0x10, {2}),
     0x1D020011,
     {{0, {1}}, {0x20010, {2}}}},
    {"bytes past the end of a short line are 0",
     UpperAddress(0x1D00) + ":0A000000F6\r\n",
     0x1D00000A,
     {{0, {0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
    {"lower-case data",
     UpperAddress(0x1D00) + ":040000000102abcd81\r\n",
     0x1D000004,
     {{0, {0x01, 0x02, 0xAB, 0xCD}}}},
    {"blanks inside the address field are skipped",
     UpperAddress(0x1D00) + ":01 1 200AB51\r\n",
     0x1D000013,
     {{0x12, {0xAB}}}},
    {"address field read up to its first non-digit",
     UpperAddress(0x1D00) + ":0112G400CD20\r\n",
     0x1D000013,
     {{0x12, {0xCD}}}},
    {"blank lines between records",
     UpperAddress(0x1D00) + "\r\n \r\n" + DataRecord(3, {8}),
     0x1D000004,
     {{3, {8}}}},
};

// Every case runs on an image that an earlier import left full of other
// bytes (built aside, then put in place) and on a wholly erased one (built in
// place): whatever the new file does not name must read as erased flash, in
// the whole array.
TEST(ImportHex, StoresRecordsInTheWindowOverAWhollyErasedImage) {
  for (const uint8_t before : {uint8_t{0x5A}, kErasedByte}) {
    for (const auto& c : kImportCases) {
      FlashImage image;
      std::fill(image.ProgramImage.begin(), image.ProgramImage.end(), before);
      // A stale extent that no case expects: the cases that store nothing want 0, so an import
      // that kept the old extent would fail them.
      image.ImageExtent = kFlashBase + 0x7777;
      RecordingWindow window;
      ASSERT_EQ(ImportHexBytes(image, c.bytes + kEndRecord, window), kHexAccepted) << c.name;
      std::vector<uint8_t> expected(kImageElements, kErasedByte);
      // Laid over an erased array. In the "later bytes stand" case the second record covers 0x0E
      // to 0x10 and replaces the 1 at 0x10, leaving 9, 9, 9, 2, 3, 4, while the extent 0x14 still
      // comes from the first record.
      for (const auto& s : c.stored)
        std::copy(s.bytes.begin(), s.bytes.end(), expected.begin() + s.offset);
      EXPECT_EQ(image.ImageExtent, c.extent) << c.name << ", image of " << int{before};
      EXPECT_TRUE(image.ProgramImage == expected) << c.name << ", image of " << int{before};
      EXPECT_TRUE(window.trace.empty()) << c.name;
    }
  }
}

// A wholly erased image is written in place: a file refused after some of
// its records were stored must leave it wholly erased, with its extent.
TEST(ImportHex, RefusedFileLeavesAnErasedImageErased) {
  // Data goes in at both ends of the image before the fault is met: 32 bytes at 0x100, then 255
  // bytes from 0x8FFF0, which run past the last segment to 0x900EE. Undoing the import has to
  // reach that tail too.
  const std::string records = UpperAddress(0x1D00) + DataRecord(0x100, Bytes(32)) +
                              UpperAddress(0x1D08) + DataRecord(0xFFF0, Bytes(255));
  // Three ways to be refused after the same records: no end record, a checksum that makes the line
  // sum to 0x101 instead of a multiple of 256, and a line that starts with neither a colon nor a
  // blank.
  const std::string files[] = {records, records + ":0100000001FF\r\n" + kEndRecord,
                               records + "Q\r\n"};
  for (const auto& file : files) {
    FlashImage image;
    image.ImageExtent = kFlashBase + 0xFF;  // a file of erased bytes leaves this
    RecordingWindow window;
    // Refusal codes are negative; which one it is does not matter here.
    EXPECT_LT(ImportHexBytes(image, file, window), 0);
    EXPECT_EQ(image.ImageExtent, kFlashBase + 0xFF);
    EXPECT_TRUE(image.ProgramImage == std::vector<uint8_t>(kImageElements, kErasedByte));
    EXPECT_EQ(window.messages.size(), 1u);
  }
}

// An extent already on a word boundary still gets a further word: 0x100 bytes give 0x104, the same
// as 0x101 bytes do. The last case is the largest extent in the import table, 0x900FE, which gives
// 0x90100.
TEST(ImageLength, CoversTheExtentRoundedUpToTheNextWord) {
  struct Case {
    int32_t extent;
    int32_t length;
  } const cases[] = {{0x1D000001, 4},
                     {0x1D000100, 0x104},
                     {0x1D000101, 0x104},
                     {0x1D000200, 0x204},
                     {0x1D0900FE, 0x90100}};
  for (const auto& c : cases) {
    FlashImage image;
    image.ImageExtent = c.extent;
    EXPECT_EQ(ImageLength(image), c.length) << std::hex << c.extent;
  }
}

// Gives each test a fresh image, window and folder. A test calls ImportFileA first to have a known
// previous image, then imports something else and compares the result with imageA and the extent
// 0x1D080012.
class ImportHexFileTest : public ::testing::Test {
 protected:
  // File A: bytes at offset 0 and above offset 520000.
  void ImportFileA() {
    const std::string a = UpperAddress(0x1D00) + DataRecord(0, {1, 2, 3}) + UpperAddress(0x1D08) +
                          DataRecord(0x10, {4, 5}) + kEndRecord;
    ASSERT_EQ(ImportHexFile(image, folder.Write("a.hex", a), window), kHexAccepted);
    // A copy, so later imports into image leave it alone. It is taken once the import has been
    // accepted.
    imageA = image.ProgramImage;
    // 0x1D080000 + 0x10 + 2 bytes. A failed ASSERT in here leaves this helper, not the test that
    // called it.
    ASSERT_EQ(image.ImageExtent, 0x1D080012);
  }

  testing::TempFolder folder;
  FlashImage image;
  RecordingWindow window;
  std::vector<uint8_t> imageA;
};

// All the cases run on one image without importing file A again, so damage done by one refusal
// also shows in the cases after it. Two of the files store a 9 at offset 0 before their fault,
// where file A has a 1, so a half-done import would be seen.
TEST_F(ImportHexFileTest, RefusedFileShowsTheMessageAndKeepsThePreviousImage) {
  ImportFileA();
  struct Case {
    const char* name;
    std::string bytes;
    int16_t result;
  } const cases[] = {
      {"empty", "", kHexEmpty},
      {"bad checksum", UpperAddress(0x1D00) + ":0100000001FF\r\n" + kEndRecord, kHexBadChecksum},
      {"bad line", UpperAddress(0x1D00) + DataRecord(0, {9}) + "S00F\r\n", kHexBadLine},
      {"no end record", UpperAddress(0x1D00) + DataRecord(0, {9}), kHexNoEndRecord},
  };
  for (const auto& c : cases) {
    // Each case must add exactly one message, so the one before is cleared.
    window.trace.clear();
    EXPECT_EQ(ImportHexFile(image, folder.Write("b.hex", c.bytes), window), c.result) << c.name;
    EXPECT_EQ(window.trace,
              std::vector<std::string>{"message [Hex File Error...] buttons 0 title flashdesk"})
        << c.name;
    EXPECT_EQ(image.ImageExtent, 0x1D080012) << c.name;
    EXPECT_TRUE(image.ProgramImage == imageA) << c.name;
  }
  window.trace.clear();
  // Nothing writes missing.hex, so the import fails at opening it, before any line is read.
  EXPECT_EQ(ImportHexFile(image, folder.File("missing.hex"), window), kHexUnreadable);
  EXPECT_EQ(window.trace,
            std::vector<std::string>{"message [Hex File Error...] buttons 0 title flashdesk"});
  EXPECT_TRUE(image.ProgramImage == imageA);
}

// File B names a single byte, so all else that file A stored has to go: the 2 at offset 1 as well
// as the 4 and 5 at 0x80010, more than 520000 bytes in. The extent must shrink too, from
// 0x1D080012 to 0x1D000001.
TEST_F(ImportHexFileTest, NextFileErasesWhatTheLastOneLeftAbove520000) {
  ImportFileA();
  // Makes sure there is something up there to erase; otherwise the checks below would prove
  // nothing.
  ASSERT_EQ(imageA[0x80010], 4);
  const std::string b = UpperAddress(0x1D00) + DataRecord(0, {7}) + kEndRecord;
  ASSERT_EQ(ImportHexFile(image, folder.Write("b.hex", b), window), kHexAccepted);
  EXPECT_EQ(image.ImageExtent, 0x1D000001);
  EXPECT_EQ(image.ProgramImage[0], 7);
  EXPECT_EQ(image.ProgramImage[1], kErasedByte);
  EXPECT_EQ(image.ProgramImage[0x80010], kErasedByte);
  EXPECT_EQ(image.ProgramImage[0x80011], kErasedByte);
}

TEST_F(ImportHexFileTest, SameFileTwiceGivesTheSameImage) {
  ImportFileA();
  ImportFileA();
  EXPECT_TRUE(image.ProgramImage == imageA);
  // The trace is not cleared in between, so this covers both imports.
  EXPECT_TRUE(window.trace.empty());
}

// Hands out its bytes in pieces no larger than asked for, then answers -1 on every call after
// that. The import therefore gets whole, valid records before it meets the error.
class FailingAfter : public ByteSource {
 public:
  explicit FailingAfter(std::string bytes) : bytes_(std::move(bytes)) {}
  long Read(char* buffer, size_t size) override {
    if (bytes_.empty()) return -1;
    const size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer);
    bytes_.erase(0, n);
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
};

// A file whose reading fails part way, after records already went into the
// new image, or that cannot be opened at all.
TEST_F(ImportHexFileTest, ReadErrorDuringTheImportKeepsThePreviousImage) {
  // There is no end record, yet the result must be kHexUnreadable and not kHexNoEndRecord: the
  // read error counts before the missing record.
  const std::string records = UpperAddress(0x1D00) + DataRecord(0, Bytes(16)) +
                              UpperAddress(0x1D08) + DataRecord(0x10, Bytes(16, 0x80));
  {
    FlashImage erased;
    FailingAfter source(records);
    EXPECT_EQ(ImportHexSource(erased, &source, window), kHexUnreadable);
    EXPECT_TRUE(erased.ProgramImage == std::vector<uint8_t>(kImageElements, kErasedByte));
    EXPECT_EQ(erased.ImageExtent, 0);
  }
  // Drops the message from the refusal above, as the check below expects exactly two.
  window.trace.clear();
  ImportFileA();
  // A new source, because the first one has already given out its bytes.
  FailingAfter source(records);
  EXPECT_EQ(ImportHexSource(image, &source, window), kHexUnreadable);
  // A null source stands for a file that could not be opened.
  EXPECT_EQ(ImportHexSource(image, nullptr, window), kHexUnreadable);
  EXPECT_EQ(window.trace,
            std::vector<std::string>(2, "message [Hex File Error...] buttons 0 title flashdesk"));
  EXPECT_EQ(image.ImageExtent, 0x1D080012);
  EXPECT_TRUE(image.ProgramImage == imageA);
}

// The data records the import leaves out, as ranges of physical
// addresses: records that follow on from each other or overlap are one
// range, ranges come in rising order whatever the file's order, a record
// before any type 4 record lies at its 16-bit address, and a record of no
// bytes leaves nothing out.
TEST(ImportHex, NamesTheDataItLeavesOut) {
  // At 0x1FC00000 the records cover 0x10 to 0x1F, 0x20 to 0x23 and 0x18 to 0x27, which join to one
  // range of 24 bytes from 0x10. The record at 0x1D09FFF0 runs over the end of its segment and
  // still counts as one range of 32. The single byte at 0x1D000000 is stored, so it is not listed.
  const std::string file =
      DataRecord(0x0100, {1, 2, 3, 4}) + UpperAddress(0x1FC0) + DataRecord(0x10, Bytes(16)) +
      DataRecord(0x20, Bytes(4)) + DataRecord(0x18, Bytes(16)) + DataRecord(0x40, {}) +
      UpperAddress(0x1D00) + DataRecord(0, {9}) + UpperAddress(0x9D00) + DataRecord(0, Bytes(8)) +
      UpperAddress(0x1D09) + DataRecord(0xFFF0, Bytes(32)) + kEndRecord;
  FlashImage image;
  RecordingWindow window;
  HexFindings findings;
  MemorySource source(file);
  ASSERT_EQ(ImportHexSource(image, &source, window, &findings), kHexAccepted);
  EXPECT_EQ(image.ImageExtent, 0x1D000001);
  EXPECT_EQ(findings.extent, 0x1D000001);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0x00000100, 4}, {0x1D09FFF0, 32}, {0x1FC00010, 24}, {0x9D000000, 8}};
  std::vector<std::pair<uint64_t, uint64_t>> found;
  for (const AddressRange& range : findings.leftOut) found.emplace_back(range.first, range.bytes);
  EXPECT_EQ(found, expected);

  // Nothing is left out of a file that stays in program flash, and a
  // refused file names its fault, not ranges.
  const std::string inFlash = UpperAddress(0x1D08) + DataRecord(0xFFF0, Bytes(32)) + kEndRecord;
  MemorySource inside(inFlash);
  // findings still holds the four ranges of the first import, so this also checks that each import
  // starts the list afresh.
  ASSERT_EQ(ImportHexSource(image, &inside, window, &findings), kHexAccepted);
  EXPECT_TRUE(findings.leftOut.empty());
  const std::string bad = UpperAddress(0x1FC0) + DataRecord(0, {1}) + ":00000001FE\r\n";
  MemorySource refused(bad);
  ASSERT_EQ(ImportHexSource(image, &refused, window, &findings), kHexBadChecksum);
  EXPECT_EQ(findings.fault.kind, HexFaultKind::kChecksum);
  EXPECT_EQ(findings.fault.line, 3u);
  EXPECT_TRUE(findings.leftOut.empty());
}

}  // namespace
}  // namespace flashdesk
