// The byte layouts of the boot loader's requests, and the 32-bit
// little-endian fields they are built from.
#include <algorithm>

#include "client/boot_loader_client.h"

namespace flashdesk {
namespace {

// Byte 7 of a block request: the top byte of every virtual flash address.
constexpr uint8_t kVirtualTopByte = 0x9D;

// 01 00 wc addr, or 02 00 wc addr: the header shared by the block requests.
void BuildBlockHeader(uint8_t* buffer, uint8_t code, int32_t k, int32_t n) {
  buffer[0] = code;
  buffer[1] = 0;
  WriteLong(buffer + 2, n / 4);  // bytes 2-3: the word count; 4-5 are rewritten below
  WriteLong(buffer + 4, static_cast<int32_t>(kVirtualBase + static_cast<uint32_t>(k) * kBlockSize));
  buffer[7] = kVirtualTopByte;
}

}  // namespace

int32_t ReadLong(const uint8_t* bytes) {
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

void WriteLong(uint8_t* bytes, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t BuildReadRequest(uint8_t* buffer, int32_t k, int32_t n) {
  BuildBlockHeader(buffer, kCmdRead, k, n);
  return kRequestHeaderLength;
}

int32_t BuildWriteRequest(uint8_t* buffer, const FlashImage& image, int32_t k, int32_t n) {
  BuildBlockHeader(buffer, kCmdWrite, k, n);
  const auto first = image.ProgramImage.begin() + static_cast<ptrdiff_t>(k) * kBlockSize;
  std::copy(first, first + n, buffer + kRequestHeaderLength);
  const bool blank = std::all_of(first, first + n, [](uint8_t b) { return b == kErasedByte; });
  if (blank) {
    buffer[0] = kCmdBlankBlock;
    return kRequestHeaderLength;
  }
  return kRequestHeaderLength + n;
}

int32_t BuildVerifyOkRequest(uint8_t* buffer, int32_t imageLength) {
  buffer[0] = kCmdVerifyOk;
  buffer[1] = 0;
  buffer[2] = 1;
  buffer[3] = 1;
  WriteLong(buffer + 4, imageLength);
  buffer[7] = 0;
  return kRequestHeaderLength;
}

}  // namespace flashdesk
