// Check and import on arbitrary bytes. Besides "no crash, no sanitizer
// report, no write outside the image", it holds the pass to its rules: the
// result must not depend on how the bytes arrive (whole or in pieces that
// split lines and CR LF pairs), the import returns what the check returned,
// a refused file leaves the image untouched, an accepted file leaves an
// extent inside the window, and both agree with the plain reading of whole
// lines (tests/image/hex_reference.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/hex_file.h"
#include "image/hex_scan.h"
#include "tests/image/hex_reference.h"
#include "tests/support/recording_window.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr int32_t kHighestExtent = 0x1D0900FE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flashdesk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int16_t checked = CheckHexBytes(bytes);
  const testing::ReferenceResult reference = testing::ReferenceImport(bytes);
  Require(checked == reference.code);
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
    MemorySource source(bytes, piece);
    Require(ScanHex(source, nullptr, piece) == checked);
  }

  static FlashImage image;
  const int32_t extentBefore = image.ImageExtent;
  testing::RecordingWindow window;
  const int16_t imported = ImportHexBytes(image, bytes, window);
  Require(imported == checked);
  Require(window.messages.size() == (imported < 0 ? 1u : 0u));
  Require(image.ProgramImage.size() == kImageElements);
  if (imported < 0) {
    Require(image.ImageExtent == extentBefore);
  } else {
    Require(image.ImageExtent == 0 ||
            (image.ImageExtent >= kFlashBase && image.ImageExtent <= kHighestExtent));
    Require(image.ImageExtent == reference.extent);
    for (const auto& [offset, byte] : reference.stored) Require(image.ProgramImage[offset] == byte);
  }
  return 0;
}
