// What each result code of the HEX check means, in the words the tool shows
// beside the code; where and why a refused file went wrong; and the data an
// accepted file holds outside program flash, which the import leaves out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_findings.h"

namespace flashdesk::cli {

// "the file is empty" for kHexEmpty; "unknown result" for a code that is
// none of image/hex_file.h's.
const char* HexMeaningOf(int16_t code);

// The refusal with its place: "line 3, column 12: 'G' is not a hexadecimal
// digit", "the file cannot be opened or read: No such file or directory".
// The code's meaning where the fault says no more.
std::string HexFaultText(int16_t code, const HexFault& fault);

// "20 bytes outside program flash (0x1D000000 to 0x1D08FFFF) are left out:
// 0x1FC00000 to 0x1FC00013 (20 bytes)"; empty when nothing was left out.
std::string LeftOutText(const std::vector<AddressRange>& leftOut);

// For data at the program flash's wire addresses (0x9D000000 on): that it
// is the same flash, which the file must place at its physical addresses;
// empty when none of the data lies there.
std::string WireAddressHint(const std::vector<AddressRange>& leftOut);

// "no data records in program flash (0x1D000000 to 0x1D08FFFF)".
std::string NoFlashDataText();

}  // namespace flashdesk::cli
