#include "cli/hex_meanings.h"

#include "image/hex_file.h"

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

}  // namespace

const char* HexMeaningOf(int16_t code) {
  for (const auto& entry : kHexMeanings) {
    if (entry.code == code) return entry.meaning;
  }
  return "unknown result";
}

}  // namespace flashdesk::cli
