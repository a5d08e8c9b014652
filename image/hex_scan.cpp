#include "image/hex_scan.h"

#include "image/hex_fields.h"
#include "image/hex_file.h"

namespace flashdesk {
namespace {

enum class LineKind { Record, Blank, Invalid };

LineKind KindOf(std::string_view line) {
  // An empty line counts as beginning with a blank; only the first
  // character is ever looked at.
  const char first = line.empty() ? ' ' : line.front();
  switch (first) {
    case ':':
      return LineKind::Record;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      return LineKind::Blank;
    default:
      return LineKind::Invalid;
  }
}

bool ChecksumValid(std::string_view line, uint32_t byteCount) {
  uint32_t sum = 0;
  for (size_t k = 0; k < byteCount + kRecordOverheadBytes; ++k) sum += ReadRecordByte(line, k);
  return (sum & 0xFF) == 0;
}

}  // namespace

int16_t ScanHex(ByteSource& source, RecordSink* sink, size_t bufferSize) {
  HexLineReader reader(source, bufferSize);
  if (reader.AtEnd()) return reader.Failed() ? kHexUnreadable : kHexEmpty;
  for (;;) {
    const std::string_view line = reader.ReadLine();
    if (reader.Failed()) return kHexUnreadable;
    uint32_t type = kRecordData;
    switch (KindOf(line)) {
      case LineKind::Record: {
        const uint32_t byteCount = ReadRecordByte(line, 0);
        type = ReadHexField(line, kColumnType, kByteWidth);
        if (!ChecksumValid(line, byteCount)) return kHexBadChecksum;
        if (sink) sink->OnRecord(line, byteCount, type);
        break;
      }
      case LineKind::Blank:
        break;
      case LineKind::Invalid:
        return kHexBadLine;
    }
    if (type == kRecordEndOfFile) return kHexAccepted;
    if (reader.AtEnd()) return reader.Failed() ? kHexUnreadable : kHexNoEndRecord;
  }
}

}  // namespace flashdesk
