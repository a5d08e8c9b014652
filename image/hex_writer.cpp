/*
 * Turns a block of bytes into Intel HEX text, built whole in memory. FormatIntelHex cuts the block
 * into records and tracks the upper address half, while AppendRecord writes each record with its
 * checksum.
 */
#include "image/hex_writer.h"

#include <algorithm>
#include <cstdio>

namespace flashdesk {
namespace {

constexpr size_t kBytesPerRecord = 16;
constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordEnd = 0x01;
constexpr uint8_t kRecordLinearAddress = 0x04;
constexpr uint8_t kErased = 0xFF;

void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data,
                  size_t count) {
  char field[16];
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
  out += field;
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    out += field;
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  // The checksum brings the record's byte sum to 0 modulo 256: the end record sums to 0x01, so it
  // gets FF; a sum of 0 gives 00.
  std::snprintf(field, sizeof field, "%02X\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
  out += field;
}

}  // namespace

std::string FormatIntelHex(const std::vector<uint8_t>& bytes, uint32_t base, ErasedRecords erased) {
  std::string out;
  out.reserve(bytes.size() * 2 + bytes.size() / kBytesPerRecord * 12 + 64);
  // No 16-bit upper half equals this, so the first data record written gets an address record
  // before it, even at upper half 0.
  uint32_t upper = 0xFFFFFFFFu;
  for (size_t offset = 0; offset < bytes.size();) {
    const uint32_t address = base + static_cast<uint32_t>(offset);
    // A record never crosses a 64 KiB boundary.
    const size_t toBoundary = 0x10000 - (address & 0xFFFF);
    const size_t count = std::min({kBytesPerRecord, bytes.size() - offset, toBoundary});
    const uint8_t* data = &bytes[offset];
    // Advanced before the skip below, whose `continue` would otherwise loop forever.
    offset += count;
    // One byte other than 0xFF keeps the whole record.
    if (erased == ErasedRecords::kLeaveOut &&
        std::all_of(data, data + count, [](uint8_t byte) { return byte == kErased; })) {
      continue;
    }
    if ((address >> 16) != upper) {
      upper = address >> 16;
      const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      AppendRecord(out, kRecordLinearAddress, 0, value, 2);
    }
    AppendRecord(out, kRecordData, static_cast<uint16_t>(address & 0xFFFF), data, count);
  }
  AppendRecord(out, kRecordEnd, 0, nullptr, 0);
  return out;
}

}  // namespace flashdesk
