/*
 * Turns the HEX import's codes, faults and left-out address ranges into the sentences the tool
 * shows. The functions keep no state and build on a few shared formatters for addresses, byte
 * counts and places in the file. A fault text falls back to the code's general meaning when the
 * fault adds nothing, while the range texts come back empty when there is nothing to say.
 */
#include "cli/hex_meanings.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "image/hex_file.h"
#include "image/program_image.h"

namespace flashdesk::cli {
namespace {

struct HexMeaning {
  int16_t code;
  const char* meaning;
};

constexpr HexMeaning kHexMeanings[] = {
    {kHexAccepted, "accepted: an end-of-file record was reached and every line before it is valid"},
    {kHexEmpty, "the file is empty"},
    {kHexBadChecksum, "a record line has an invalid checksum"},
    {kHexBadLine, "a line begins with a character other than ':', blank, tab, CR or LF"},
    {kHexNoEndRecord, "the file ended without an end-of-file record"},
    {kHexUnreadable, "the file cannot be opened or read"},
};

// Program flash as the import takes it: nine 64 KiB segments from the base,
// and the same bytes at the addresses the boot loader is sent.
constexpr uint64_t kFlashFirst = static_cast<uint64_t>(kFlashBase);
// 0x90000 bytes, so a base of 0x1D000000 gives a last address of 0x1D08FFFF.
constexpr uint64_t kFlashBytes = 9 * 0x10000;
// Added to a physical address to get the one sent: 0x1D000000 becomes 0x9D000000.
constexpr uint64_t kWireOffset = 0x80000000;
// Ranges named one by one in a warning; the rest are counted.
constexpr size_t kRangesNamed = 4;

// `digits` is a minimum width, zero-padded: 0x0A with 2 digits stays 0x0A, and a larger value
// prints in full. Even 16 digits with the prefix fit the buffer.
std::string Hex(uint64_t value, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

// Both ends are inclusive, hence the 1 taken off; `offset` shifts the whole range, as for the wire
// addresses.
std::string FlashRangeText(uint64_t offset = 0) {
  return Hex(kFlashFirst + offset) + " to " + Hex(kFlashFirst + offset + kFlashBytes - 1);
}

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A character as a user can find it in the file: 'G', or the byte's value
// where it prints as nothing readable.
std::string Character(unsigned char c) {
  // The range excludes the blank, control characters and everything from 0x7F up, so a stray tab
  // shows as "the byte 0x09".
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  if (c == ' ') return "a blank";
  return "the byte " + Hex(c, 2);
}

std::string LineStartText(const HexFault& fault) {
  std::string text =
      "a line begins with " + Character(fault.character) + ", not with ':' (a record) or a blank";
  // An editor that saves text with a byte-order mark puts it before the
  // first line's colon.
  if (fault.line == 1 && fault.character == 0xEF) {
    text += " (a UTF-8 byte-order mark: save the file without it)";
  } else if (fault.line == 1 && (fault.character == 0xFF || fault.character == 0xFE)) {
    // 0xFF comes first in little-endian UTF-16, 0xFE in big-endian.
    text += " (a UTF-16 byte-order mark: save the file as plain 8-bit text)";
  }
  return text;
}

std::string Where(const HexFault& fault) {
  std::string text = "line " + std::to_string(fault.line);
  // A column of 0 means the fault has none, and only the line is named.
  if (fault.column > 0) text += ", column " + std::to_string(fault.column);
  return text + ": ";
}

}  // namespace

const char* HexMeaningOf(int16_t code) {
  for (const auto& entry : kHexMeanings) {
    if (entry.code == code) return entry.meaning;
  }
  return "unknown result";
}

// A case either returns its own text or breaks out to the code's meaning at the end.
std::string HexFaultText(int16_t code, const HexFault& fault) {
  switch (fault.kind) {
    case HexFaultKind::kLineStart:
      return Where(fault) + LineStartText(fault);
    case HexFaultKind::kNotHexDigit:
      return Where(fault) + Character(fault.character) + " is not a hexadecimal digit";
    case HexFaultKind::kCutShort:
      // Does not use Where(), because here the column is where the checksum was due, beyond the
      // end of the line, and not the place of a wrong character.
      return "line " + std::to_string(fault.line) + ": the record is cut short: the line ends " +
             "after column " + std::to_string(fault.lineLength) + ", before its checksum at " +
             "column " + std::to_string(fault.column);
    case HexFaultKind::kChecksum:
      return Where(fault) + "invalid checksum " + Hex(fault.found, 2) +
             "; the record's bytes need " + Hex(fault.needed, 2);
    case HexFaultKind::kNoEndRecord:
      return "the file ended after line " + std::to_string(fault.line) +
             " without an end-of-file record (:00000001FF)";
    case HexFaultKind::kUnreadable:
      // Without a system error number there is no reason to append, so the plain meaning is used.
      if (fault.systemError != 0) {
        return std::string(HexMeaningOf(kHexUnreadable)) + ": " +
               std::generic_category().message(fault.systemError);
      }
      break;
    case HexFaultKind::kEmpty:
    case HexFaultKind::kNone:
      break;
  }
  return HexMeaningOf(code);
}

// The total covers all ranges, named or not. With six ranges, four are listed and the text ends
// with "and 2 more ranges", whose size is the total less the bytes already named.
std::string LeftOutText(const std::vector<AddressRange>& leftOut) {
  if (leftOut.empty()) return "";
  uint64_t total = 0;
  for (const AddressRange& range : leftOut) total += range.bytes;
  std::string text = Bytes(total) + " outside program flash (" + FlashRangeText() + ") " +
                     (total == 1 ? "is" : "are") + " left out: ";
  uint64_t named = 0;
  for (size_t i = 0; i < leftOut.size() && i < kRangesNamed; ++i) {
    const AddressRange& range = leftOut[i];
    if (i > 0) text += ", ";
    text += Hex(range.first) + " to " + Hex(range.first + range.bytes - 1) + " (" +
            Bytes(range.bytes) + ")";
    named += range.bytes;
  }
  if (leftOut.size() > kRangesNamed) {
    const size_t more = leftOut.size() - kRangesNamed;
    text += ", and " + std::to_string(more) + (more == 1 ? " more range (" : " more ranges (") +
            Bytes(total - named) + ")";
  }
  return text;
}

std::string WireAddressHint(const std::vector<AddressRange>& leftOut) {
  const uint64_t wireFirst = kFlashFirst + kWireOffset;
  for (const AddressRange& range : leftOut) {
    // Half-open overlap test, so a range that only partly reaches into the flash counts too: 0x20
    // bytes from 0x9D08FFF0 match, while data starting at 0x9D090000 does not.
    if (range.first < wireFirst + kFlashBytes && range.first + range.bytes > wireFirst) {
      return FlashRangeText(kWireOffset) +
             " is program flash at the address the boot loader is sent, the same flash as " +
             FlashRangeText() + ": the file must place its data at those physical addresses, " +
             Hex(kWireOffset) + " lower (link the firmware for them, or move it with " +
             "srec_cat FILE -intel -offset -" + Hex(kWireOffset) + " -o OUT.hex -intel)";
    }
  }
  return "";
}

std::string NoFlashDataText() {
  return "no data records in program flash (" + FlashRangeText() + ")";
}

}  // namespace flashdesk::cli
