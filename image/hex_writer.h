// Writes bytes of program flash as an Intel HEX file: extended linear
// address records (type 4) for the upper half of the physical address, data
// records of 16 bytes, and the end-of-file record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashdesk {

// The HEX text of `bytes` placed from physical address `base` on.
std::string FormatIntelHex(const std::vector<uint8_t>& bytes, uint32_t base);

}  // namespace flashdesk
