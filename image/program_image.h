// The program image: the in-memory copy of the device's program flash,
// indexed by offset from the flash base, and the extent of what the last
// import loaded. A caller owns one value per image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashdesk {

inline constexpr int32_t kFlashBase = 0x1D000000;  // physical address of offset 0
inline constexpr size_t kImageElements = 2250001;  // offsets 0 to 2,250,000
inline constexpr uint8_t kErasedByte = 0xFF;       // erased flash

struct FlashImage {
  // The byte for physical address kFlashBase + N at index N.
  std::vector<uint8_t> ProgramImage = std::vector<uint8_t>(kImageElements, kErasedByte);
  // One past the highest physical address the last import wrote; 0 = nothing loaded.
  int32_t ImageExtent = 0;
};

// The bytes that writing and verifying cover: the smallest multiple of 4
// strictly greater than ImageExtent - kFlashBase.
inline int32_t ImageLength(const FlashImage& image) {
  return ((image.ImageExtent - kFlashBase) & ~int32_t{3}) + 4;
}

}  // namespace flashdesk
