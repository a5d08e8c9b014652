// The check and the import written the plain way, as an oracle for the
// streaming pass: the whole file split into lines first, each line then
// judged whole by the field rule, the data stored in a map. Slow and simple
// on purpose; only for tests and fuzzing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace flashdesk::testing {

struct ReferenceResult {
  int16_t code = 0;
  int32_t extent = 0;
  std::map<uint32_t, uint8_t> stored;  // image offset -> byte
};

namespace reference {

inline int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Columns counted from 1; blanks and tabs inside the field skipped; the
// leading digits give the value; nothing there reads 0.
inline uint32_t Field(const std::string& line, size_t column, size_t width) {
  uint32_t value = 0;
  for (size_t i = column - 1; i < column - 1 + width && i < line.size(); ++i) {
    if (line[i] == ' ' || line[i] == '\t') continue;
    const int d = Digit(line[i]);
    if (d < 0) break;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

// Lines end at LF; a CR right before it belongs to the terminator.
inline std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    std::string line(bytes.substr(0, lf));
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
  }
  return lines;
}

}  // namespace reference

inline ReferenceResult ReferenceImport(std::string_view bytes) {
  using reference::Field;
  ReferenceResult result;
  const auto lines = reference::Lines(bytes);
  if (lines.empty()) return {-1, 0, {}};
  uint32_t upper = 0;
  ReferenceResult imported;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const char first = line.empty() ? ' ' : line[0];
    uint32_t type = 0;
    if (first == ':') {
      const uint32_t count = Field(line, 2, 2);
      uint32_t sum = 0;
      for (uint32_t k = 0; k < count + 5; ++k) sum += Field(line, 2 + 2 * k, 2);
      if (sum % 256 != 0) return {-3, 0, {}};
      type = Field(line, 8, 2);
      if (type == 4) upper = Field(line, 10, 4);
      if (type == 0 && upper >= 0x1D00 && upper <= 0x1D08) {
        const uint32_t start = (upper - 0x1D00) * 0x10000 + Field(line, 4, 4);
        for (uint32_t i = 0; i < count; ++i)
          imported.stored[start + i] = Field(line, 10 + 2 * i, 2);
        imported.extent =
            std::max<int32_t>(imported.extent, static_cast<int32_t>(0x1D000000 + start + count));
      }
    } else if (first != ' ' && first != '\t' && first != '\r' && first != '\n') {
      return {-4, 0, {}};
    }
    if (type == 1) {
      imported.code = 1;
      return imported;
    }
  }
  return {-5, 0, {}};
}

}  // namespace flashdesk::testing
