// What writing and verifying share: the packet buffer, and the walk over the
// image length in blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "client/boot_loader_client.h"

namespace flashdesk::detail {

// Holds a 520-byte CmdWrite, or a CmdRead reply of up to 5000 bytes and its
// checksum byte.
inline constexpr size_t kBlockBufferSize = 5001;
using BlockBuffer = std::array<uint8_t, kBlockBufferSize>;

// The progress maximum of a block walk: the image length in blocks, with
// its fraction (0x404 bytes give 2.0078125).
inline float BlockCount(int32_t imageLength) {
  return static_cast<float>(imageLength) / static_cast<float>(kBlockSize);
}

inline int32_t BlockLength(int32_t remaining) { return std::min(remaining, kBlockSize); }

// An image length that the image's bytes can serve. Callers test that an
// image is loaded before they write or verify; this keeps a length computed
// from an extent that was never set (0) or set beyond the image from reading
// outside it.
inline bool ImageLengthUsable(const FlashImage& image, int32_t imageLength) {
  return imageLength > 0 && static_cast<size_t>(imageLength) <= image.ProgramImage.size();
}

}  // namespace flashdesk::detail
