// The program image: the in-memory copy of the device's program flash,
// indexed by offset from the flash base, and the extent of what the last
// import loaded. A caller owns one value per image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashdesk {

inline constexpr int32_t kFlashBase = 0x1D000000;  // physical address of offset 0
inline constexpr uint8_t kErasedByte = 0xFF;       // erased flash

// The highest offset an import can write is 590,077 (a 255-byte record at
// address 0xFFFF of the last accepted segment, 0x1D08), so the longest image
// that writing and verifying read is 590,080 bytes (0x900FE rounded up to
// the next word). The image holds exactly those offsets, 0 to 590,079. An
// array of 2,250,001 bytes would add 1.66 MB that nothing ever reads or
// writes, whose allocating and erasing cost each run of the tool more than
// the import of a small file.
inline constexpr size_t kLongestImage = ((0x900FE & ~size_t{3}) + 4);
inline constexpr size_t kImageElements = kLongestImage;  // offsets 0 to 590,079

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
