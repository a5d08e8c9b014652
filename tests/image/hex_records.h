// Builds well-formed HEX record lines with their checksum, for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace flashdesk::testing {

// data may hold at most 255 bytes, as a larger count would print more than two digits and shift
// the fields after it.
inline std::string HexRecord(uint32_t type, uint32_t address, const std::vector<uint8_t>& data) {
  char text[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                address & 0xFFFF, type);
  std::string line = text;
  for (const uint8_t byte : data) {
    std::snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  // The outer mask turns 0x100 into 00 when the sum is already a multiple of 256. For
  // UpperAddress(0x1D00) the sum is 0x02 + 0x04 + 0x1D = 0x23, giving DD.
  std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text + "\r\n";
}

inline std::string DataRecord(uint32_t address, const std::vector<uint8_t>& data) {
  return HexRecord(0, address, data);
}
inline std::string UpperAddress(uint32_t upper) {
  return HexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
inline const std::string kEndRecord = ":00000001FF\r\n";

}  // namespace flashdesk::testing
