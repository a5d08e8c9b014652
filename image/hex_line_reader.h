// Line-by-line reading of a HEX file as 8-bit bytes, in one pass and in
// constant memory. A line ends at LF; a CR right before that LF belongs to
// the terminator, any other CR is part of the line. Only the first
// kLineHeadColumns characters of a line are ever looked at (the fields up to
// the checksum of a 255-byte record), so longer lines are cut there while
// the rest of them is skipped unseen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flashdesk {

// Column 11 + 2 * 255: the last column of the checksum of the longest record.
inline constexpr size_t kLineHeadColumns = 521;
inline constexpr size_t kDefaultReadChunk = size_t{1} << 16;

// Where the bytes come from: a file, or memory (tests, fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on failure.
  virtual long Read(char* buffer, size_t size) = 0;
};

// A file opened for reading as bytes; never creates it.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  long Read(char* buffer, size_t size) override;

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

// Bytes held by the caller, handed out at most `chunk` at a time.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, size_t chunk = kDefaultReadChunk)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  long Read(char* buffer, size_t size) override;

 private:
  std::string_view bytes_;
  size_t chunk_;
};

class HexLineReader {
 public:
  explicit HexLineReader(ByteSource& source, size_t bufferSize = kDefaultReadChunk);

  // True at the end of the bytes, and after a read failure.
  bool AtEnd();
  bool Failed() const { return failed_; }
  // The next line without its terminator, cut to kLineHeadColumns
  // characters. The view holds until the next call of AtEnd or ReadLine.
  std::string_view ReadLine();

 private:
  bool Fill();
  std::string_view FinishSpanningLine(size_t total, char last, bool endedByLf) const;

  ByteSource& source_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool exhausted_ = false;
  bool failed_ = false;
  // The head of a line that runs across a refill.
  std::array<char, kLineHeadColumns + 1> carry_{};
  size_t kept_ = 0;
};

}  // namespace flashdesk
