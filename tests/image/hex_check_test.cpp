#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "image/hex_fields.h"
#include "image/hex_file.h"
#include "image/hex_scan.h"
#include "tests/image/hex_records.h"
#include "tests/image/hex_reference.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"

namespace flashdesk {
namespace {

using testing::DataRecord;
using testing::kEndRecord;
using testing::UpperAddress;

struct CheckCase {
  const char* name;
  std::string bytes;
  int16_t result;
};

const std::string kFullRecord = DataRecord(0, std::vector<uint8_t>(255, 0xFF));

const CheckCase kCheckCases[] = {
    {"end record alone", ":00000001FF", kHexAccepted},
    {"end record with CR LF", kEndRecord, kHexAccepted},
    {"empty file", "", kHexEmpty},
    {"one empty line", "\n", kHexNoEndRecord},
    {"data without end record", UpperAddress(0x1D00) + DataRecord(0, {1, 2, 3}), kHexNoEndRecord},
    {"end record checksum FE", ":00000001FE\r\n", kHexBadChecksum},
    {"bad checksum before the end", ":0100000001FF\r\n" + kEndRecord, kHexBadChecksum},
    {"line beginning with a letter", "X:00000001FF\r\n" + kEndRecord, kHexBadLine},
    {"letter line after a blank", " X\r\n" + kEndRecord, kHexAccepted},
    {"record line after a tab", "\t:0100000001FF\r\n" + kEndRecord, kHexAccepted},
    {"line beginning with CR", "\rjunk\r\n" + kEndRecord, kHexAccepted},
    {"nothing after the end record is read", kEndRecord + "X\r\n:zz\r\n", kHexAccepted},
    {"lower-case digits", ":040000000102abcd81\r\n:00000001ff\r\n", kHexAccepted},
    {"255 bytes of FF", kFullRecord + kEndRecord, kHexAccepted},
    {"colon alone is a valid type-0 record", ":\r\n" + kEndRecord, kHexAccepted},
    {"short line: missing bytes count as 0", ":0A000000F6\r\n" + kEndRecord, kHexAccepted},
    {"short line with a wrong sum", ":0A000000\r\n" + kEndRecord, kHexBadChecksum},
    {"characters after the checksum ignored", ":00000001FFjunk ;-)", kHexAccepted},
    {"blank inside a field is skipped", ":0 000001FF", kHexAccepted},
    {"tab inside a field is skipped", ":000\t0001FF", kHexAccepted},
    {"field with no leading digit reads 0", ":01000000Z5FF\r\n" + kEndRecord, kHexAccepted},
    {"leading digits give a field's value", ":010000005ZFA\r\n" + kEndRecord, kHexAccepted},
    {"other record types: checksum only", ":0400000300001234B3\r\n" + kEndRecord, kHexAccepted},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kEndRecord, kHexBadLine},
    {"UTF-16 byte-order mark", "\xFF\xFE:\0", kHexBadLine},
    {"NUL first", std::string("\0:00000001FF", 12), kHexBadLine},
    {"8-bit first byte", "\xA0:00000001FF", kHexBadLine},
    {"LF only line ends", UpperAddress(0x1D00).substr(0, 15) + "\n" + ":00000001FF\n",
     kHexAccepted},
    {"record in a line longer than any record", ":00000001FF" + std::string(100000, '0'),
     kHexAccepted},
    {"blank lines only", "\r\n \r\n\t\r\n", kHexNoEndRecord},
};

TEST(CheckHex, ResultCodes) {
  for (const auto& c : kCheckCases) {
    EXPECT_EQ(CheckHexBytes(c.bytes), c.result) << c.name;
    // Refills in the middle of lines must not change anything.
    MemorySource source(c.bytes, 3);
    EXPECT_EQ(ScanHex(source, nullptr, 5), c.result) << c.name << " (small reads)";
  }
}

// Where and why a refused file went wrong, however its bytes arrive. A
// character no field can read is named as such even though its code is the
// checksum's, and the checksum's fault says what the record needed.
TEST(CheckHex, FaultsSayWhereAndWhat) {
  const struct {
    const char* name;
    std::string bytes;
    int16_t result;
    HexFault fault;
  } cases[] = {
      {"empty", "", kHexEmpty, {HexFaultKind::kEmpty}},
      {"letter at line 3",
       std::string("\r\n \r\nX\r\n"),
       kHexBadLine,
       {HexFaultKind::kLineStart, 3, 1, 'X'}},
      {"UTF-8 mark",
       "\xEF\xBB\xBF" + kEndRecord,
       kHexBadLine,
       {HexFaultKind::kLineStart, 1, 1, 0xEF}},
      {"G in the data",
       UpperAddress(0x1D00) + ":0200000012G4E8\r\n" + kEndRecord,
       kHexBadChecksum,
       {HexFaultKind::kNotHexDigit, 2, 12, 'G'}},
      {"G in the byte count",
       ":G1000000FF\r\n",
       kHexBadChecksum,
       {HexFaultKind::kNotHexDigit, 1, 2, 'G'}},
      // Blanks are skipped inside fields: the next character is the fault.
      {"blank, then a dot",
       ":0 0000.01FF\r\n",
       kHexBadChecksum,
       {HexFaultKind::kNotHexDigit, 1, 8, '.'}},
      {"cut short", ":0A000000\r\n", kHexBadChecksum, {HexFaultKind::kCutShort, 1, 30, 0, 9}},
      {"wrong checksum",
       ":0100000001FF\r\n",
       kHexBadChecksum,
       {HexFaultKind::kChecksum, 1, 12, 0, 0, 0xFF, 0xFE}},
      {"no end record after two lines",
       UpperAddress(0x1D00) + DataRecord(0, {1}),
       kHexNoEndRecord,
       {HexFaultKind::kNoEndRecord, 2}},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, kDefaultReadChunk}) {
      MemorySource source(c.bytes, piece);
      HexFault fault;
      EXPECT_EQ(ScanHex(source, nullptr, piece, &fault), c.result) << c.name;
      EXPECT_EQ(fault.kind, c.fault.kind) << c.name;
      EXPECT_EQ(fault.line, c.fault.line) << c.name;
      EXPECT_EQ(fault.column, c.fault.column) << c.name;
      EXPECT_EQ(fault.character, c.fault.character) << c.name;
      EXPECT_EQ(fault.lineLength, c.fault.lineLength) << c.name;
      EXPECT_EQ(fault.found, c.fault.found) << c.name;
      EXPECT_EQ(fault.needed, c.fault.needed) << c.name;
    }
  }
}

// Record lines in their common form take a fast path; every other line is
// read by the field rule column by column. Any one character of a record,
// changed to any byte value, must give what the field rule gives: the
// checksum's verdict, and the stored bytes when it holds.
void FastPathChecks(const std::string& line) {
  FlashImage image;
  for (size_t column = 2; column <= line.size(); ++column) {
    for (int value = 0; value < 256; ++value) {
      if (value == '\n') continue;
      std::string changed = line;
      changed[column - 1] = static_cast<char>(value);
      const uint32_t count = ReadRecordByte(changed, 0);
      uint32_t sum = 0;
      for (size_t k = 0; k < count + kRecordOverheadBytes; ++k) sum += ReadRecordByte(changed, k);
      const bool valid = (sum & 0xFF) == 0;
      const std::string file = UpperAddress(0x1D00) + changed + "\r\n" + kEndRecord;
      ASSERT_EQ(CheckHexBytes(file), valid ? kHexAccepted : kHexBadChecksum)
          << "column " << column << " byte " << value;
      if (!valid || ReadRecordByte(changed, 3) != 0) continue;
      testing::RecordingWindow window;
      ASSERT_EQ(ImportHexBytes(image, file, window), kHexAccepted);
      const uint32_t address = ReadHexField(changed, kColumnAddress, kWordWidth);
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(image.ProgramImage[address + i], ReadRecordByte(changed, 4 + i))
            << "column " << column << " byte " << value << " data byte " << i;
      }
    }
  }
}

// The digits of a record are taken eight bytes at a time: records of 3 to
// 10 data bytes (8 to 15 in all with the count, address, type and checksum)
// end their last group at each of its places, and 20 spans three groups and
// a part.
TEST(CheckHex, FastPathReadsLikeTheFieldRule) {
  const std::vector<uint8_t> digits = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xfe, 0xdc,
                                       0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0xa5, 0x5a, 0x0f, 0xf0};
  for (const size_t length : {3, 4, 5, 6, 7, 8, 9, 10, 20}) {
    SCOPED_TRACE(std::to_string(length) + " data bytes");
    const std::string base = DataRecord(
        0x1234, std::vector<uint8_t>(digits.begin(), digits.begin() + static_cast<long>(length)));
    FastPathChecks(base.substr(0, base.size() - 2));  // without CR LF
  }
}

// Hands out its bytes, then fails every further read: the bytes that would
// come next have not arrived (a pipe, a device that never ends a line).
class ArrivedSoFar : public ByteSource {
 public:
  explicit ArrivedSoFar(std::string_view bytes) : bytes_(bytes) {}
  long Read(char* buffer, size_t size) override {
    if (bytes_.empty()) {
      waited_ = true;
      return -1;
    }
    const size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    return static_cast<long>(n);
  }
  bool Waited() const { return waited_; }

 private:
  std::string_view bytes_;
  bool waited_ = false;
};

// A line is judged as soon as its bytes decide it: its first character, or
// the end of a record's checksum. Only a line that can still be anything
// waits for more (and then gets the read failure, -6).
TEST(CheckHex, JudgesEachLineAsItsBytesArrive) {
  const struct {
    const char* name;
    std::string arrived;
    int16_t result;
  } cases[] = {
      {"NUL first, as from /dev/zero", std::string(1, '\0'), kHexBadLine},
      {"letter first", "X", kHexBadLine},
      {"letter first after lines", " \r\n\r\nq", kHexBadLine},
      {"end record, no line end yet", ":00000001FF", kHexAccepted},
      {"end record after a data record", UpperAddress(0x1D00) + ":00000001FF", kHexAccepted},
      {"bad checksum, no line end yet", ":00000001FE", kHexBadChecksum},
      {"16-byte record of zeros with a bad sum", ":10000000" + std::string(34, '0'),
       kHexBadChecksum},
      {"CR at the checksum's end, LF still to come", ":00000001F\r", kHexUnreadable},
      {"valid data record: its line may go on", ":0100000000FF", kHexUnreadable},
      {"blank line: may go on", " X", kHexUnreadable},
      {"record cut before its checksum", ":0000000", kHexUnreadable},
  };
  for (const auto& c : cases) {
    for (const size_t buffer : {size_t{1}, size_t{4}, kDefaultReadChunk}) {
      ArrivedSoFar source(c.arrived);
      EXPECT_EQ(ScanHex(source, nullptr, buffer), c.result) << c.name << ", buffer " << buffer;
      EXPECT_EQ(source.Waited(), c.result == kHexUnreadable) << c.name << ", buffer " << buffer;
    }
  }
  // The import judges the same way (and asks for a type 4 record's columns
  // 10-13 even where its count is shorter).
  FlashImage image;
  testing::RecordingWindow window;
  const std::string arrived = UpperAddress(0x1D00) + DataRecord(0, {0x42}) + ":00000001FF";
  ArrivedSoFar source(arrived);
  EXPECT_EQ(ImportHexSource(image, &source, window), kHexAccepted);
  EXPECT_FALSE(source.Waited());
  EXPECT_EQ(image.ImageExtent, 0x1D000001);
}

// Random edits of a small file (characters that matter to the line and
// field rules put in, taken out, or put in place of others) must give what
// the plain reading of whole lines gives: the code, and the stored bytes and
// extent of an accepted file, however the bytes arrive.
TEST(CheckHex, MatchesThePlainReadingOfWholeLines) {
  const std::string base = UpperAddress(0x1D00) + DataRecord(0x10, {1, 2, 3, 4, 5, 6, 7, 8}) +
                           testing::HexRecord(2, 0, {0x10, 0}) + ":020000041D00DD\n" +
                           DataRecord(0xFFF8, std::vector<uint8_t>(12, 0x5A)) + ":00000004FC\r\n" +
                           DataRecord(0, {9}) + UpperAddress(0x1D01) + DataRecord(0x20, {9}) +
                           kEndRecord + "tail";
  const std::string alphabet = std::string(":0123456789aAfF \t\r\n\rGz\xFF", 23) + '\0';
  std::mt19937 random(20261222);
  FlashImage image;
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string file = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % (file.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          file.insert(at, 1, c);
          break;
        case 1:
          if (at < file.size()) file.erase(at, 1);
          break;
        default:
          if (at < file.size()) file[at] = c;
      }
    }
    const testing::ReferenceResult expected = testing::ReferenceImport(file);
    for (const size_t piece : {size_t{1}, size_t{5}, kDefaultReadChunk}) {
      MemorySource source(file, piece);
      ASSERT_EQ(ScanHex(source, nullptr, piece), expected.code)
          << "round " << round << ", pieces of " << piece << ": " << ::testing::PrintToString(file);
    }
    if (expected.code != kHexAccepted || round % 2 != 0) continue;
    ++accepted;
    testing::RecordingWindow window;
    ASSERT_EQ(ImportHexBytes(image, file, window), kHexAccepted) << round;
    ASSERT_EQ(image.ImageExtent, expected.extent) << ::testing::PrintToString(file);
    std::vector<uint8_t> want(kImageElements, kErasedByte);
    for (const auto& [offset, byte] : expected.stored) want[offset] = byte;
    ASSERT_TRUE(image.ProgramImage == want) << ::testing::PrintToString(file);
  }
  EXPECT_GT(accepted, 50);
}

// A file that cannot be opened says why in the system's code; an accepted
// one says where its data would go, as the import places it.
TEST(CheckHexFile, FindingsGiveTheSystemsReasonAndThePlacement) {
  testing::TempFolder folder;
  HexFindings findings;
  EXPECT_EQ(CheckHexFile(folder.File("missing.hex"), findings), kHexUnreadable);
  EXPECT_EQ(findings.fault.kind, HexFaultKind::kUnreadable);
  EXPECT_EQ(findings.fault.systemError, ENOENT);

  const std::string path =
      folder.Write("mixed.hex", UpperAddress(0x1D00) + DataRecord(0x10, {1, 2}) +
                                    UpperAddress(0x1FC0) + DataRecord(0, {3}) + kEndRecord);
  EXPECT_EQ(CheckHexFile(path, findings), kHexAccepted);
  EXPECT_EQ(findings.fault.kind, HexFaultKind::kNone);
  EXPECT_EQ(findings.extent, 0x1D000012);
  ASSERT_EQ(findings.leftOut.size(), 1u);
  EXPECT_EQ(findings.leftOut[0].first, 0x1FC00000u);
  EXPECT_EQ(findings.leftOut[0].bytes, 1u);
}

TEST(CheckHexFile, ReadsFilesAndRefusesWhatCannotBeRead) {
  testing::TempFolder folder;
  EXPECT_EQ(CheckHexFile(
                folder.Write("good.hex", UpperAddress(0x1D00) + DataRecord(0, {7}) + kEndRecord)),
            kHexAccepted);
  EXPECT_EQ(CheckHexFile(folder.Write("empty.hex", "")), kHexEmpty);
  EXPECT_EQ(CheckHexFile(folder.File("missing.hex")), kHexUnreadable);
  EXPECT_EQ(CheckHexFile(folder.File("no/such/folder.hex")), kHexUnreadable);
  EXPECT_EQ(CheckHexFile(folder.Path().string()), kHexUnreadable) << "a folder cannot be read";
  if (::geteuid() != 0) {
    const std::string locked = folder.Write("locked.hex", kEndRecord);
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(CheckHexFile(locked), kHexUnreadable);
  }
}

// The check and the import change no state of the process: a relative path
// is taken from the current folder, which stays what it was (the window's
// Open command chooses the folder itself).
TEST(CheckHexFile, ReadsRelativePathsFromTheCurrentFolderAndLeavesItAsItIs) {
  const std::filesystem::path before = std::filesystem::current_path();
  testing::TempFolder elsewhere;
  std::filesystem::current_path(elsewhere.Path());
  const std::string name = "check-relative.hex";
  elsewhere.Write(name, UpperAddress(0x1D00) + DataRecord(0, {7}) + kEndRecord);
  EXPECT_EQ(CheckHexFile(name), kHexAccepted);
  FlashImage image;
  testing::RecordingWindow window;
  EXPECT_EQ(ImportHexFile(image, name, window), kHexAccepted);
  EXPECT_EQ(image.ProgramImage[0], 7);
  EXPECT_EQ(std::filesystem::current_path(), elsewhere.Path());
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace flashdesk
