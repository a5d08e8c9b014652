// The check and the import. Both make the same pass over the file
// (hex_scan.cpp); the import builds its image aside and puts it in place
// only when its own pass reaches the end-of-file record as the check did, so
// a file that vanished, failed to read or changed in between leaves the
// previous image and extent exactly as they were.
#include "image/hex_file.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/program_path.h"
#include "image/hex_fields.h"
#include "image/hex_scan.h"

namespace flashdesk {
namespace {

constexpr const char* kHexErrorMessage = "Hex File Error...";

// Data records are stored only when the upper address names one of the nine
// 64 KiB segments of program flash.
constexpr uint32_t kFirstSegment = 0x1D00;
constexpr uint32_t kLastSegment = 0x1D08;
constexpr uint32_t kSegmentSize = 0x10000;

class ImageBuilder : public RecordSink {
 public:
  void OnRecord(std::string_view line, uint32_t byteCount, uint32_t type) override {
    if (type == kRecordData) {
      StoreData(line, byteCount);
    } else if (type == kRecordExtendedLinear) {
      upper_ = ReadHexField(line, kColumnData, kWordWidth);
    }
  }

  // Moves the finished image into `image`.
  void PutInPlace(FlashImage& image) {
    image.ProgramImage.swap(bytes_);
    image.ImageExtent = extent_;
  }

 private:
  void StoreData(std::string_view line, uint32_t byteCount) {
    if (upper_ < kFirstSegment || upper_ > kLastSegment) return;
    const uint32_t address = ReadHexField(line, kColumnAddress, kWordWidth);
    const uint32_t start = (upper_ - kFirstSegment) * kSegmentSize + address;
    // At most 0x8FFFF + 254 = 590,077, well inside the image.
    for (uint32_t i = 0; i < byteCount; ++i) {
      bytes_[start + i] = static_cast<uint8_t>(ReadRecordByte(line, 4 + i));
    }
    const int32_t end = kFlashBase + static_cast<int32_t>(start + byteCount);
    if (end > extent_) extent_ = end;
  }

  // The whole image starts erased at every import, not only the part that
  // the first 520,001 offsets cover: a record may reach offset 590,077.
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kImageElements, kErasedByte);
  int32_t extent_ = 0;
  uint32_t upper_ = 0;
};

int16_t Refuse(int16_t result, WindowOps& window) {
  window.ShowMessage(kHexErrorMessage, kButtonsOk);
  return result;
}

template <typename Scan>
int16_t Guarded(Scan&& scan) {
  try {
    return scan();
  } catch (...) {
    return kHexUnreadable;
  }
}

int16_t ScanFile(const std::string& path, RecordSink* sink) {
  FileSource source(path);
  if (!source.IsOpen()) return kHexUnreadable;
  return ScanHex(source, sink);
}

// The import's own pass, once the check has accepted the file.
template <typename Pass>
int16_t ImportAccepted(FlashImage& image, WindowOps& window, Pass&& pass) {
  return Guarded([&]() -> int16_t {
    ImageBuilder builder;
    if (pass(builder) != kHexAccepted) return Refuse(kHexUnreadable, window);
    builder.PutInPlace(image);
    return kHexAccepted;
  });
}

}  // namespace

int16_t CheckHexFile(const std::string& path) {
  return Guarded([&] {
    std::error_code error;
    std::filesystem::current_path(ProgramDir(), error);
    if (error) return kHexUnreadable;
    return ScanFile(path, nullptr);
  });
}

int16_t ImportHexFile(FlashImage& image, const std::string& path, WindowOps& window) {
  const int16_t checked = CheckHexFile(path);
  if (checked < 0) return Refuse(checked, window);
  return ImportAccepted(image, window, [&](ImageBuilder& builder) { return ScanFile(path, &builder); });
}

int16_t CheckHexBytes(std::string_view bytes) {
  return Guarded([&] {
    MemorySource source(bytes);
    return ScanHex(source, nullptr);
  });
}

int16_t ImportHexBytes(FlashImage& image, std::string_view bytes, WindowOps& window) {
  const int16_t checked = CheckHexBytes(bytes);
  if (checked < 0) return Refuse(checked, window);
  return ImportAccepted(image, window, [&](ImageBuilder& builder) {
    MemorySource source(bytes);
    return ScanHex(source, &builder);
  });
}

}  // namespace flashdesk
