// Where a station's serial numbers come from, one board at a time: the
// counter file, the plant database (a product's counter row or its list of
// values), or a list file given by the plant. Each number given is the
// board's alone, and is spent (durably) before the board is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "production/serial_number.h"

namespace flashdesk {

class PlantStation;

struct SerialTake {
  enum class Kind {
    Taken,        // `number` is the board's
    UsedUp,       // no number is left (the last number, the end of the list)
    Unavailable,  // the plant database cannot be reached now: try again later
    Failed,       // the source cannot be used (a file that cannot be read or written)
  };
  Kind kind = Kind::Failed;
  uint64_t number = 0;
  std::string why;  // when not Taken
};

class SerialSource {
 public:
  virtual ~SerialSource() = default;
  // Before any port is opened: empty text when numbers can be taken, else
  // why not, with the station's exit status for it.
  virtual std::string Check(int& exitStatus) = 0;
  // The next number; several fixtures' threads call it at once.
  virtual SerialTake Take() = 0;
};

// The counter file (production/serial_counter.h), up to `last`, which
// `limit` names ("the field holds").
std::unique_ptr<SerialSource> CounterFileSerials(const std::string& path, uint64_t last,
                                                 const std::string& limit);
// A file of values, one a line, each given once: the values given are
// appended to FILE.used (flushed to disk before the value is handed out),
// under a lock on FILE.lock shared by every station on the machine.
std::unique_ptr<SerialSource> ListFileSerials(const std::string& path, const SerialField& field);
// The product's counter row or list in the plant database.
std::unique_ptr<SerialSource> DatabaseSerials(PlantStation& plant, const SerialField& field);

// A list value as the number the field holds for it: decimal digits (at
// most the width for dec, at most 4294967295 for u32le and u32be) or, for
// hex, hexadecimal digits of either case. Nothing when it does not fit.
std::optional<uint64_t> ParseSerialText(const SerialField& field, const std::string& text);

// The number a board's field holds (SerialFieldLength bytes read back):
// nothing when the field is blank (erased, or all zero) or does not hold
// the prefix and a number in the field's form, as a station writes it.
std::optional<uint64_t> SerialInField(const SerialField& field, const std::string& bytes);

}  // namespace flashdesk
