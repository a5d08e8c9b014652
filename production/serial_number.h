// Per-board serial numbers: the field that carries the number in the image
// (where, in which form), the checks made before any board is touched, and
// the text of the counter file the numbers are taken from
// (production/serial_counter.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/program_image.h"

namespace flashdesk {

enum class SerialFormat { U32Le, U32Be, Decimal, Hex };

struct SerialField {
  uint32_t address = 0;  // physical address of the field's first byte
  SerialFormat format = SerialFormat::U32Le;
  int width = 0;       // digits of the ASCII forms
  std::string prefix;  // bytes put before the number

  bool operator==(const SerialField&) const = default;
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

}  // namespace flashdesk
