#include "image/hex_line_reader.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace flashdesk {
namespace {

#ifdef _WIN32
constexpr int kOpenForReading = _O_RDONLY | _O_BINARY;
#else
constexpr int kOpenForReading = O_RDONLY | O_CLOEXEC;
#endif

// The first LF among `scan` bytes, or null. A record line is short, so the
// search is made here 16 bytes at a time (the buffer's slack makes the last
// load safe) rather than through a call.
const char* FindLf(const char* from, size_t scan) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (size_t at = 0; at < scan; at += kHeadSlack) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
    if (found != 0) {
      const size_t index = at + static_cast<size_t>(__builtin_ctz(found));
      return index < scan ? from + index : nullptr;
    }
  }
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(from, '\n', scan));
#endif
}

}  // namespace

FileSource::FileSource(const std::string& path) : fd_(::open(path.c_str(), kOpenForReading)) {
  if (fd_ < 0) error_ = errno;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// One read of the descriptor: a pipe or a terminal gives what it holds now,
// so nothing waits for bytes the scan does not need.
long FileSource::Read(char* buffer, size_t size) {
  const auto count = static_cast<unsigned>(std::min<size_t>(size, INT_MAX));
  for (;;) {
    const auto n = ::read(fd_, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

long MemorySource::Read(char* buffer, size_t size) {
  const size_t n = std::min({size, chunk_, bytes_.size()});
  if (n == 0) return 0;
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<long>(n);
}

// The buffer holds kHeadSlack bytes more than are read into it, for the
// heads read past their end.
HexLineReader::HexLineReader(ByteSource& source, size_t bufferSize)
    : source_(source), buffer_(std::max<size_t>(bufferSize, 1) + kHeadSlack) {}

bool HexLineReader::Fill() {
  if (exhausted_) return false;
  const long n = source_.Read(buffer_.data(), buffer_.size() - kHeadSlack);
  if (n <= 0) {
    exhausted_ = true;
    failed_ = n < 0;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<size_t>(n);
  lineStart_ = 0;
  return true;
}

// The head read so far moves out of the buffer before a refill overwrites it.
void HexLineReader::KeepInCarry() {
  if (inCarry_ || have_ == 0) return;
  std::memcpy(carry_.data(), buffer_.data() + lineStart_, have_);
  inCarry_ = true;
}

void HexLineReader::EndLine(bool byLf) {
  ended_ = true;
  if (byLf && have_ > 0 && HeadData()[have_ - 1] == '\r') --have_;
}

// Whatever of the line the buffer already holds is taken (up to the head's
// length), so a line that lies whole in the buffer is found in one search;
// the source is asked for more only while fewer than `columns` are known.
void HexLineReader::Take(size_t columns) {
  while (!ended_ && have_ < columns) {
    if (pos_ == end_) {
      KeepInCarry();
      if (!Fill()) {
        EndLine(false);
        return;
      }
    }
    const char* from = buffer_.data() + pos_;
    const size_t scan = std::min(end_ - pos_, kLineHeadColumns - have_);
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', scan));
    const size_t n = lf ? static_cast<size_t>(lf - from) : scan;
    if (inCarry_) std::memcpy(carry_.data() + have_, from, n);
    have_ += n;
    pos_ += n;
    if (lf) {
      ++pos_;
      EndLine(true);
    }
  }
}

std::string_view HexLineReader::ReadHead(size_t columns) {
  // The common case: a line that lies whole in the buffer, found in one search.
  if (have_ == 0 && pos_ < end_) {
    const char* from = buffer_.data() + pos_;
    const size_t scan = std::min(end_ - pos_, kLineHeadColumns);
    if (const char* lf = FindLf(from, scan)) {
      const auto n = static_cast<size_t>(lf - from);
      have_ = (n > 0 && from[n - 1] == '\r') ? n - 1 : n;
      pos_ += n + 1;
      ended_ = true;
      return {from, std::min(have_, columns)};
    }
  }
  columns = std::clamp<size_t>(columns, 1, kLineHeadColumns);
  Take(columns);
  // A CR as the last character asked for is the terminator's when an LF
  // comes next.
  if (!ended_ && have_ == columns && HeadData()[columns - 1] == '\r') {
    if (pos_ == end_) {
      KeepInCarry();
      if (!Fill()) EndLine(false);
    }
    if (!ended_ && buffer_[pos_] == '\n') {
      ++pos_;
      EndLine(true);
    }
  }
  return {HeadData(), std::min(have_, columns)};
}

void HexLineReader::SkipRest() {
  for (;;) {
    if (pos_ == end_ && !Fill()) return;
    const char* from = buffer_.data() + pos_;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
    if (lf) {
      pos_ = static_cast<size_t>(lf - buffer_.data()) + 1;
      return;
    }
    pos_ = end_;
  }
}

}  // namespace flashdesk
