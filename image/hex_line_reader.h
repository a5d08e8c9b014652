// Line-by-line reading of a HEX file as 8-bit bytes, in one pass and in
// constant memory, judged as the bytes arrive. A line ends at LF; a CR right
// before that LF belongs to the terminator, any other CR is part of the
// line. The reader hands out the head of the current line, only as many
// columns as the caller asks for, and reads no further than that needs; the
// rest of the line is then skipped unseen and unstored. So a line that can
// already be judged by its first characters is judged without waiting for
// its end, which endless input (a device, a pipe) may never bring.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flashdesk {

// Column 11 + 2 * 255: the last column of the checksum of the longest record.
inline constexpr size_t kLineHeadColumns = 521;
inline constexpr size_t kDefaultReadChunk = size_t{1} << 16;
// A head may be read this many bytes past its end (what lies there is not
// the line's), so that its characters can be taken 16 at a time.
inline constexpr size_t kHeadSlack = 16;

// Where the bytes come from: a file, or memory (tests, fuzzing).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`, as many as are there without waiting
  // for more: the count, 0 at the end, -1 on failure.
  virtual long Read(char* buffer, size_t size) = 0;
  // The C library's errno of the last failure (to open, to read); 0 when
  // none is known.
  virtual int LastError() const { return 0; }
};

// A file opened for reading as bytes; never creates it. Each read returns
// what the file has ready (a pipe's bytes as they come).
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  long Read(char* buffer, size_t size) override;
  int LastError() const override { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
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

  // True, between lines, at the end of the bytes, and after a read failure.
  bool AtEnd() { return pos_ == end_ && !Fill(); }
  bool Failed() const { return failed_; }

  // The first `columns` characters of the current line (1 to
  // kLineHeadColumns), or the whole line without its terminator when it is
  // shorter. Waits for more bytes only until it has them or the line's end
  // (one byte more where the last of them is a CR, to tell whether an LF
  // follows); bytes already read are taken as they are. The view holds
  // until the next call.
  std::string_view Head(size_t columns) {
    // Already known: the line has ended, or holds more than that (so a CR
    // at the last column asked for is not followed by LF).
    if (ended_ || have_ > columns) return {HeadData(), std::min(have_, columns)};
    return ReadHead(columns);
  }
  // Drops the rest of the current line and its terminator without keeping
  // them; the next Head is of the next line.
  void SkipLine() {
    if (!ended_) SkipRest();
    lineStart_ = pos_;
    have_ = 0;
    inCarry_ = false;
    ended_ = false;
  }

 private:
  void SkipRest();
  std::string_view ReadHead(size_t columns);
  bool Fill();
  // Takes more of the current line until it holds `columns` characters or
  // has ended.
  void Take(size_t columns);
  void KeepInCarry();
  const char* HeadData() const { return inCarry_ ? carry_.data() : buffer_.data() + lineStart_; }
  void EndLine(bool byLf);

  ByteSource& source_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool exhausted_ = false;
  bool failed_ = false;

  // The current line's head: `have_` characters, in the buffer from
  // lineStart_ on, or in carry_ once the line has run across a refill.
  size_t lineStart_ = 0;
  size_t have_ = 0;
  bool inCarry_ = false;
  bool ended_ = false;  // the line's end (its LF, or the end of the bytes) is read
  std::array<char, kLineHeadColumns + 1 + kHeadSlack> carry_{};
};

}  // namespace flashdesk
