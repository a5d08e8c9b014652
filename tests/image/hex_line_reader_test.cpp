/*
 * Checks how HexLineReader cuts a stream of bytes into lines. Callers loop on AtEnd, take the
 * start of the line with Head and move on with SkipLine; Failed tells a read error from a normal
 * end. The table is read at several piece sizes, and a failing source covers the error path.
 */
#include "image/hex_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flashdesk {
namespace {

std::vector<std::string> ReadAll(std::string_view bytes, size_t chunk, size_t bufferSize) {
  MemorySource source(bytes, chunk);
  HexLineReader reader(source, bufferSize);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) {
    // Copied into a string before SkipLine moves on. SkipLine passes the whole line, also what
    // Head cut off: 5000 letters give one entry, then "b".
    lines.emplace_back(reader.Head(kLineHeadColumns));
    reader.SkipLine();
  }
  EXPECT_FALSE(reader.Failed());
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// Exactly as long as a head, so the cases can go one column over and one under.
const std::string kLong(kLineHeadColumns, 'A');

const LineCase kLineCases[] = {
    {"empty", "", {}},
    {"no terminator", "a", {"a"}},
    {"LF", "a\nb\n", {"a", "b"}},
    {"CR LF", "a\r\nb\r\n", {"a", "b"}},
    {"CR inside a line is kept", "a\rb\r\n", {"a\rb"}},
    {"CR at the end of the bytes is kept", "a\r", {"a\r"}},
    {"CR CR LF keeps one CR", "\r\r\n", {"\r"}},
    {"only the CR before LF goes", "x\r\r\r\n", {"x\r\r"}},
    {"empty lines", "\n\r\n\n", {"", "", ""}},
    {"8-bit bytes and NUL",
     std::string("\xEF\xBB\xBF\0z\n", 6),
     {std::string("\xEF\xBB\xBF\0z", 5)}},
    {"long line cut, next line whole", std::string(5000, 'A') + "\r\nb", {kLong, "b"}},
    {"line of the head length with CR LF", kLong + "\r\n:", {kLong, ":"}},
    {"one past the head length", kLong + "B\r\n", {kLong}},
    {"one short of the head length", kLong.substr(1) + "\r\n", {kLong.substr(1)}},
    {"CR of a cut line at the end", kLong.substr(1) + "\r", {kLong.substr(1) + "\r"}},
};

// Every case read whole and in pieces small enough to split lines, their
// terminators and their CR LF pairs across refills.
TEST(HexLineReader, SplitsLinesAtEveryChunking) {
  for (const auto& c : kLineCases) {
    for (const size_t chunk :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{520}, kDefaultReadChunk}) {
      // The chunk size serves as buffer size too; at 1, a CR and its LF come in separate reads.
      EXPECT_EQ(ReadAll(c.bytes, chunk, chunk), c.lines) << c.name << ", chunk " << chunk;
    }
  }
}

class FailingSource : public ByteSource {
 public:
  long Read(char* buffer, size_t size) override {
    if (given_) return -1;
    given_ = true;
    buffer[0] = ':';
    (void)size;
    return 1;
  }

 private:
  bool given_ = false;
};

// The byte read before the failure is still delivered. Head has to look past it for the line's
// end, which is where the error turns up.
TEST(HexLineReader, ReadFailureEndsTheBytesAndIsReported) {
  FailingSource source;
  HexLineReader reader(source);
  ASSERT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.Head(kLineHeadColumns), ":");
  EXPECT_TRUE(reader.Failed());
  reader.SkipLine();
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
}  // namespace flashdesk
