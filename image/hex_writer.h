// Writes bytes of program flash as an Intel HEX file: extended linear
// address records (type 4) for the upper half of the physical address, data
// records of 16 bytes, and the end-of-file record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashdesk {

// Whether a data record whose bytes are all 0xFF (erased flash) is written.
// Left out, the file still imports to the same image, which is erased
// wherever a file says nothing.
enum class ErasedRecords { kKeep, kLeaveOut };

// The HEX text of `bytes` placed from physical address `base` on. An
// extended address record is written only before a data record that needs it.
std::string FormatIntelHex(const std::vector<uint8_t>& bytes, uint32_t base,
                           ErasedRecords erased = ErasedRecords::kKeep);

}  // namespace flashdesk
