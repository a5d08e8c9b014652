#include "image/hex_line_reader.h"

#include <algorithm>
#include <cstring>

namespace flashdesk {

FileSource::FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}

long FileSource::Read(char* buffer, size_t size) {
  const size_t n = std::fread(buffer, 1, size, file_.get());
  if (n == 0 && std::ferror(file_.get())) return -1;
  return static_cast<long>(n);
}

long MemorySource::Read(char* buffer, size_t size) {
  const size_t n = std::min({size, chunk_, bytes_.size()});
  if (n == 0) return 0;
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<long>(n);
}

HexLineReader::HexLineReader(ByteSource& source, size_t bufferSize)
    : source_(source), buffer_(std::max<size_t>(bufferSize, 1)) {}

bool HexLineReader::Fill() {
  if (exhausted_) return false;
  const long n = source_.Read(buffer_.data(), buffer_.size());
  if (n <= 0) {
    exhausted_ = true;
    failed_ = n < 0;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

bool HexLineReader::AtEnd() { return pos_ == end_ && !Fill(); }

std::string_view HexLineReader::FinishSpanningLine(size_t total, char last, bool endedByLf) const {
  const size_t length = (endedByLf && total > 0 && last == '\r') ? total - 1 : total;
  return {carry_.data(), std::min({length, kLineHeadColumns, kept_})};
}

std::string_view HexLineReader::ReadLine() {
  size_t total = 0;
  char last = 0;
  kept_ = 0;
  while (pos_ < end_ || Fill()) {
    const char* start = buffer_.data() + pos_;
    const size_t available = end_ - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
    const size_t n = lf ? static_cast<size_t>(lf - start) : available;
    if (lf && total == 0) {
      // The whole line lies in the buffer: no copy.
      pos_ += n + 1;
      const size_t length = (n > 0 && start[n - 1] == '\r') ? n - 1 : n;
      return {start, std::min(length, kLineHeadColumns)};
    }
    const size_t take = std::min(carry_.size() - kept_, n);
    std::memcpy(carry_.data() + kept_, start, take);
    kept_ += take;
    if (n > 0) last = start[n - 1];
    total += n;
    pos_ += n;
    if (lf) {
      ++pos_;
      return FinishSpanningLine(total, last, true);
    }
  }
  // The last line, ended by the end of the bytes rather than by LF.
  return FinishSpanningLine(total, last, false);
}

}  // namespace flashdesk
