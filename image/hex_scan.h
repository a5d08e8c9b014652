// The one pass over a HEX file that both the check and the import make: the
// line rules, the checksum, and the stop at the first end-of-file record.
// Each record line with a valid checksum is handed to a sink as it is met.
#pragma once

#include <cstdint>
#include <string_view>

#include "image/hex_line_reader.h"

namespace flashdesk {

inline constexpr uint32_t kRecordData = 0;
inline constexpr uint32_t kRecordEndOfFile = 1;
inline constexpr uint32_t kRecordExtendedLinear = 4;

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A record line whose checksum is valid; the view holds for this call only.
  virtual void OnRecord(std::string_view line, uint32_t byteCount, uint32_t type) = 0;
};

// Reads the lines of `source` and returns one of the result codes of
// CheckHexFile. `sink` may be null.
int16_t ScanHex(ByteSource& source, RecordSink* sink, size_t bufferSize = kDefaultReadChunk);

}  // namespace flashdesk
