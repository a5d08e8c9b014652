// How a field of a HEX record line is read: the characters at its columns
// (counted from 1), with blanks and tabs among them skipped; the hexadecimal
// digits that then lead give the value. A field with no leading digit, or
// one that lies past the end of the line, reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace flashdesk {

// Columns of a record line.
inline constexpr size_t kColumnCount = 2;    // byte count N
inline constexpr size_t kColumnAddress = 4;  // 16-bit address, high byte first
inline constexpr size_t kColumnType = 8;     // record type
inline constexpr size_t kColumnData = 10;    // first of the 2N data columns
inline constexpr size_t kByteWidth = 2;
inline constexpr size_t kWordWidth = 4;
// Byte count, two address bytes and the type come before the data, the
// checksum after it.
inline constexpr unsigned kRecordOverheadBytes = 5;

constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline uint32_t ReadHexField(std::string_view line, size_t column, size_t width) {
  if (column - 1 >= line.size()) return 0;
  const std::string_view field = line.substr(column - 1, width);
  uint32_t value = 0;
  for (const char c : field) {
    if (c == ' ' || c == '\t') continue;
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Byte k of a record (0 = byte count, 1 and 2 = address, 3 = type, then the
// data, then the checksum).
inline uint32_t ReadRecordByte(std::string_view line, size_t k) {
  return ReadHexField(line, kColumnCount + kByteWidth * k, kByteWidth);
}

}  // namespace flashdesk
