#include "image/hex_scan.h"

#include <array>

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

// The value of every pair of characters read as two hex digits (first
// character in the low byte of the index), or -1 where either is not one: a
// record byte is then one look-up, and the bytes of a line do not wait on
// each other.
struct PairTable {
  int16_t value[1 << 16];
};
constexpr PairTable MakePairTable() {
  PairTable table{};
  for (int index = 0; index < (1 << 16); ++index) {
    const int high = HexDigitValue(static_cast<char>(index & 0xFF));
    const int low = HexDigitValue(static_cast<char>(index >> 8));
    table.value[index] = static_cast<int16_t>((high < 0 || low < 0) ? -1 : (high << 4 | low));
  }
  return table;
}
constexpr PairTable kPairs = MakePairTable();

// The common case: every column up to the checksum holds a hex digit.
// Adds the bytes to `sum`.
bool DecodeDigitsOnly(std::string_view line, size_t count, uint8_t* bytes, uint32_t& sum) {
  if (line.size() < 1 + kByteWidth * count) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(line.data()) + 1;
  int invalid = 0;
  uint32_t total = 0;
  for (size_t k = 0; k < count; ++k, text += kByteWidth) {
    const int value = kPairs.value[text[0] | (text[1] << 8)];
    invalid |= value;
    bytes[k] = static_cast<uint8_t>(value);
    total += static_cast<uint8_t>(value);
  }
  sum = total;
  return invalid >= 0;
}

struct DecodedRecord {
  uint32_t byteCount;
  bool checksumValid;
  bool digitsOnly;
};

// The byte count, then all N + 5 bytes of the record and their sum.
DecodedRecord DecodeRecord(std::string_view line, uint8_t* bytes) {
  const uint32_t byteCount = ReadRecordByte(line, 0);
  const size_t count = byteCount + kRecordOverheadBytes;
  uint32_t sum = 0;
  const bool digitsOnly = DecodeDigitsOnly(line, count, bytes, sum);
  if (!digitsOnly) {
    sum = 0;
    for (size_t k = 0; k < count; ++k) {
      bytes[k] = static_cast<uint8_t>(ReadRecordByte(line, k));
      sum += bytes[k];
    }
  }
  return {byteCount, (sum & 0xFF) == 0, digitsOnly};
}

}  // namespace

int16_t ScanHex(ByteSource& source, RecordSink* sink, size_t bufferSize) {
  HexLineReader reader(source, bufferSize);
  std::array<uint8_t, kMaxRecordBytes> bytes{};
  if (reader.AtEnd()) return reader.Failed() ? kHexUnreadable : kHexEmpty;
  for (;;) {
    const std::string_view line = reader.ReadLine();
    if (reader.Failed()) return kHexUnreadable;
    uint32_t type = kRecordData;
    switch (KindOf(line)) {
      case LineKind::Record: {
        const DecodedRecord record = DecodeRecord(line, bytes.data());
        if (!record.checksumValid) return kHexBadChecksum;
        type = bytes[3];  // columns 8-9
        if (sink) sink->OnRecord(HexRecord{line, record.byteCount, type, bytes.data(), record.digitsOnly});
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
