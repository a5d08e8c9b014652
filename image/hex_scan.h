// The one pass over a HEX file that both the check and the import make: the
// line rules, the checksum, and the stop at the first end-of-file record.
// Each line is judged as its bytes arrive: a line that cannot be a record is
// refused at its first character, a record at the end of its checksum, and
// the rest of a line is skipped unseen. Each record line with a valid
// checksum before the end-of-file record is handed to a sink as it is met.
#pragma once

#include <cstdint>
#include <string_view>

#include "image/hex_findings.h"
#include "image/hex_line_reader.h"
#include "image/program_image.h"
#include "session/window_ops.h"

namespace flashdesk {

inline constexpr uint32_t kRecordData = 0;
inline constexpr uint32_t kRecordEndOfFile = 1;
inline constexpr uint32_t kRecordExtendedLinear = 4;

// Largest byte count, plus byte count, address, type and checksum.
inline constexpr size_t kMaxRecordBytes = 255 + 5;

// A record line with a valid checksum, its bytes read by the field rule.
struct HexRecord {
  std::string_view line;  // holds for the call of OnRecord only
  uint32_t byteCount = 0;
  uint32_t type = 0;
  // Byte count, two address bytes, type, the data, the checksum.
  const uint8_t* bytes = nullptr;
  // Every column up to the checksum held a hex digit, so the four-digit
  // address field reads as bytes 1 and 2.
  bool digitsOnly = false;
  const uint8_t* Data() const { return bytes + 4; }
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void OnRecord(const HexRecord& record) = 0;
};

// Reads the lines of `source` and returns one of the result codes of
// CheckHexFile. `sink` may be null; so may `fault`, which otherwise gets
// where and why a refused file went wrong (and is left alone when the file
// is accepted).
int16_t ScanHex(ByteSource& source, RecordSink* sink, size_t bufferSize = kDefaultReadChunk,
                HexFault* fault = nullptr);

// The check and the import in one pass over `source` (null when the file
// could not be opened). `image` changes only when the file is accepted:
// every negative result shows "Hex File Error..." and leaves it as it was.
int16_t ImportHexSource(FlashImage& image, ByteSource* source, WindowOps& window,
                        HexFindings* findings = nullptr);

}  // namespace flashdesk
