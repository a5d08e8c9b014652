// What a pass over a HEX file found beyond its result code, as values: where
// a refused file went wrong and what is wrong there, and the data records
// of an accepted file that lie outside program flash, which the import
// leaves out. The windows show only their own texts; the tool words these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashdesk {

enum class HexFaultKind {
  kNone,
  kEmpty,        // the file holds no byte at all (result -1)
  kLineStart,    // the line begins with `character`, which starts no line (result -4)
  kNotHexDigit,  // `character` at `column` is no hex digit, nor a blank or tab (result -3)
  kCutShort,  // the line, `lineLength` long, ends before the checksum due at `column` (result -3)
  kChecksum,  // the checksum reads `found`; the record's bytes need `needed` (result -3)
  kNoEndRecord,  // the file ended after `line` lines, none of them an end record (result -5)
  kUnreadable,   // the file cannot be opened or read: `systemError` (result -6)
};

struct HexFault {
  HexFaultKind kind = HexFaultKind::kNone;
  size_t line = 0;    // from 1; 0 where no line is at fault (the file would not open)
  size_t column = 0;  // from 1 (the colon); 0 where no one column is at fault
  unsigned char character = 0;
  size_t lineLength = 0;
  uint8_t found = 0;
  uint8_t needed = 0;
  int systemError = 0;  // the C library's errno of the failed open or read; 0: none known
};

// Physical addresses [first, first + bytes).
struct AddressRange {
  uint64_t first = 0;
  uint64_t bytes = 0;
};

struct HexFindings {
  HexFault fault;  // kind kNone for a file that was accepted
  // The extent an import of the file sets (ImageExtent): 0 when no data
  // record lies in program flash.
  int32_t extent = 0;
  // Data bytes outside program flash, in rising order of address, records
  // that touch or overlap merged into one range.
  std::vector<AddressRange> leftOut;
};

}  // namespace flashdesk
