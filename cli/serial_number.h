// Per-board serial numbers: the field that carries the number in the image
// (where, in which form), the checks made before any board is touched, and
// the counter file from which numbers are taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "image/program_image.h"

namespace flashdesk::cli {

enum class SerialFormat { U32Le, U32Be, Decimal, Hex };

struct SerialField {
  uint32_t address = 0;  // physical address of the field's first byte
  SerialFormat format = SerialFormat::U32Le;
  int width = 0;       // digits of the ASCII forms
  std::string prefix;  // bytes put before the number
};

// "u32le", "u32be", "dec", "hex"; nothing for another name.
std::optional<SerialFormat> ParseSerialFormat(const std::string& name);
const char* SerialFormatName(SerialFormat format);

// Bytes the field takes in the image.
size_t SerialFieldLength(const SerialField& field);
// The largest number the field can hold.
uint64_t LargestSerial(const SerialField& field);
// The field's bytes for `number` (at most LargestSerial): the prefix, then
// the number (ASCII forms zero-padded to the width, hexadecimal in capitals).
std::string SerialBytes(const SerialField& field, uint64_t number);

// Whether the field can be written into this image: its address inside the
// import's window of program flash, its last byte inside the image length,
// and the image's bytes under it all 0xFF (a firmware reserves the field
// blank). Returns an empty text when it can, else the reason.
std::string CheckSerialField(const SerialField& field, const FlashImage& image);

// Puts the field for `number` into the image (checked beforehand).
void PatchSerial(const SerialField& field, uint64_t number, FlashImage& image);

// The counter file's text: decimal digits, then at most blanks and line
// ends. Nothing for any other text.
std::optional<uint64_t> ParseCounter(const std::string& text);

// The counter file: a text file holding the next number in decimal. A
// number is taken under an exclusive lock (flock on FILE.lock, which is never
// replaced, so it holds across threads and processes), and the counter is
// advanced before the number is handed out: written to FILE.tmp, flushed to
// disk, renamed over FILE, and the folder flushed (on Windows: LockFileEx,
// FlushFileBuffers and a write-through MoveFileEx). A crash or power loss at
// any point therefore leaves a counter at or past every number given out.
class SerialCounter {
 public:
  explicit SerialCounter(std::string path);

  const std::string& Path() const { return path_; }
  // Whether numbers can be taken: the file exists and holds a number no
  // larger than `largest`, the lock file opens, and the temporary file can
  // be made beside it. Empty text when they can, else the reason.
  std::string Check(uint64_t largest) const;
  // Takes the next number and advances the counter durably. Nothing, with
  // `failure` set, when the counter cannot be read or advanced or the number
  // would exceed `largest` (the counter is then left as it was).
  std::optional<uint64_t> Take(uint64_t largest, std::string& failure);

 private:
  std::string path_;
  std::mutex mutex_;  // one taker per process at a time; the flock orders processes
};

}  // namespace flashdesk::cli
