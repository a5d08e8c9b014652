#include "image/hex_scan.h"

#include <algorithm>
#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

#ifdef __SSE2__
// The first 2m of sixteen characters (m from 1 to 8) as hex digits to m
// bytes, adding them to `sum`; false when any of those 2m is not a hex
// digit. All 16 are loaded and 8 bytes are stored: the head's slack and the
// byte array's room allow it, and the lanes past 2m count for nothing.
// Characters from 0x80 up are negative to the signed compares, so they fail
// both ranges.
bool DecodeDigits(const unsigned char* text, size_t m, uint8_t* out, __m128i& sum) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
  const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
  const unsigned wanted = (1u << (2 * m)) - 1;
  const auto valid = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  if ((valid & wanted) != wanted) return false;
  const __m128i nibbles =
      _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Little-endian 16-bit lanes hold (first digit, second digit).
  const __m128i values =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                   _mm_srli_epi16(nibbles, 8));
  // The m bytes wanted, the rest zero so that they add nothing.
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i kept =
      _mm_and_si128(values, _mm_cmplt_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(m))));
  const __m128i packed = _mm_packus_epi16(kept, _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  sum = _mm_add_epi64(sum, _mm_sad_epu8(packed, _mm_setzero_si128()));
  return true;
}
#endif

// The common case: every column up to the checksum holds a hex digit.
// Adds the bytes to `sum`.
bool DecodeDigitsOnly(std::string_view line, size_t count, uint8_t* bytes, uint32_t& sum) {
  if (line.size() < 1 + kByteWidth * count) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(line.data()) + 1;
#ifdef __SSE2__
  constexpr size_t kWide = 8;
  __m128i total = _mm_setzero_si128();
  for (size_t k = 0; k < count; k += kWide, text += kByteWidth * kWide) {
    if (!DecodeDigits(text, std::min(kWide, count - k), bytes + k, total)) return false;
  }
  sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
  return true;
#else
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
#endif
}

struct DecodedRecord {
  uint32_t byteCount;
  bool checksumValid;
  bool digitsOnly;
};

// The byte count in columns 2-3: two hex digits, as nearly every line has
// them, in one look-up; anything else by the field rule.
uint32_t ReadByteCount(std::string_view line) {
  if (line.size() > kColumnCount) {
    const auto* text = reinterpret_cast<const unsigned char*>(line.data()) + kColumnCount - 1;
    const int value = kPairs.value[text[0] | (text[1] << 8)];
    if (value >= 0) return static_cast<uint32_t>(value);
  }
  return ReadRecordByte(line, 0);
}

// The byte count, then all N + 5 bytes of the record and their sum.
DecodedRecord DecodeRecord(std::string_view line, uint8_t* bytes) {
  const uint32_t byteCount = ReadByteCount(line);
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

// The head of a record line up to its checksum, judged as soon as that is
// there: the byte count in columns 2-3 tells how far the record reaches.
std::string_view RecordHead(HexLineReader& reader) {
  const uint32_t byteCount = ReadByteCount(reader.Head(kColumnCount + kByteWidth - 1));
  return reader.Head(kColumnData + 1 + kByteWidth * byteCount);
}

// Why a record line's bytes do not add up: a character in its columns that
// no field can read (blanks and tabs are skipped, so they are not it), the
// line ending before the checksum, or else the checksum itself. `bytes`
// holds the record's bytes as the field rule read them.
HexFault RecordFault(std::string_view line, const uint8_t* bytes, uint32_t byteCount) {
  HexFault fault;
  const size_t checksumColumn = kColumnData + kByteWidth * byteCount;
  const size_t lastColumn = checksumColumn + kByteWidth - 1;
  for (size_t column = kColumnCount; column <= std::min(line.size(), lastColumn); ++column) {
    const char c = line[column - 1];
    if (c == ' ' || c == '\t' || HexDigitValue(c) >= 0) continue;
    fault.kind = HexFaultKind::kNotHexDigit;
    fault.column = column;
    fault.character = static_cast<unsigned char>(c);
    return fault;
  }
  fault.column = checksumColumn;
  if (line.size() < lastColumn) {
    fault.kind = HexFaultKind::kCutShort;
    fault.lineLength = line.size();
    return fault;
  }
  uint32_t sum = 0;
  for (size_t k = 0; k + 1 < byteCount + kRecordOverheadBytes; ++k) sum += bytes[k];
  fault.kind = HexFaultKind::kChecksum;
  fault.found = bytes[byteCount + kRecordOverheadBytes - 1];
  fault.needed = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  return fault;
}

}  // namespace

int16_t ScanHex(ByteSource& source, RecordSink* sink, size_t bufferSize, HexFault* fault) {
  HexLineReader reader(source, bufferSize);
  // Room for the 8 bytes the last decoded group stores.
  std::array<uint8_t, kMaxRecordBytes + 8> bytes{};
  size_t lineNumber = 1;
  // What a refused file's fault is, found only once it is refused.
  const auto refuse = [&](int16_t code, HexFault found) {
    if (fault) {
      found.line = code == kHexEmpty ? 0 : lineNumber;
      *fault = found;
    }
    return code;
  };
  const auto unreadable = [&] {
    HexFault found;
    found.kind = HexFaultKind::kUnreadable;
    found.systemError = source.LastError();
    return refuse(kHexUnreadable, found);
  };
  if (reader.AtEnd()) {
    return reader.Failed() ? unreadable() : refuse(kHexEmpty, {HexFaultKind::kEmpty});
  }
  for (;; ++lineNumber) {
    const std::string_view head = reader.Head(1);
    const LineKind kind = KindOf(head);
    if (reader.Failed()) return unreadable();
    if (kind == LineKind::Invalid) {
      HexFault found{HexFaultKind::kLineStart};
      found.column = 1;
      found.character = static_cast<unsigned char>(head.front());
      return refuse(kHexBadLine, found);
    }
    if (kind == LineKind::Record) {
      std::string_view line = RecordHead(reader);
      if (reader.Failed()) return unreadable();
      const DecodedRecord record = DecodeRecord(line, bytes.data());
      if (!record.checksumValid) {
        return refuse(kHexBadChecksum, RecordFault(line, bytes.data(), record.byteCount));
      }
      const uint32_t type = bytes[3];  // columns 8-9
      // The rest of the line is never looked at: an end-of-file record ends
      // the scan where its checksum ends.
      if (type == kRecordEndOfFile) return kHexAccepted;
      if (sink) {
        // A type 4 record's value lies in columns 10-13 whatever its count.
        if (type == kRecordExtendedLinear && line.size() < kColumnData + kWordWidth - 1) {
          line = reader.Head(kColumnData + kWordWidth - 1);
          if (reader.Failed()) return unreadable();
        }
        sink->OnRecord(HexRecord{line, record.byteCount, type, bytes.data(), record.digitsOnly});
      }
    }
    reader.SkipLine();
    if (reader.AtEnd()) {
      return reader.Failed() ? unreadable() : refuse(kHexNoEndRecord, {HexFaultKind::kNoEndRecord});
    }
  }
}

}  // namespace flashdesk
