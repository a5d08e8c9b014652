// What each result code of the HEX check means, in the words the tool shows
// beside the code.
#pragma once

#include <cstdint>

namespace flashdesk::cli {

// "the file is empty" for kHexEmpty; "unknown result" for a code that is
// none of image/hex_file.h's.
const char* HexMeaningOf(int16_t code);

}  // namespace flashdesk::cli
