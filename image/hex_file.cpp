// The check and the import. Both make the same pass over the file
// (hex_scan.cpp). The import checks and stores in that one pass, and the
// image it replaces changes only when the pass accepts the file: a refused
// file, and one that vanishes or fails to read part way, leave the previous
// image and extent exactly as they were.
#include "image/hex_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/hex_fields.h"
#include "image/hex_scan.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

// Data records are stored only when the upper address names one of the nine
// 64 KiB segments of program flash.
constexpr uint32_t kFirstSegment = 0x1D00;
constexpr uint32_t kLastSegment = 0x1D08;
constexpr uint32_t kSegmentSize = 0x10000;
// A record that starts in the last segment may run 254 bytes past it: the
// import can write offsets 0 to 590,077 and no others.
constexpr size_t kWritableBytes = (kLastSegment - kFirstSegment + 1) * kSegmentSize + 254;
constexpr uint32_t kCommonRecordBytes = 16;
// The image length of the highest extent (the next whole word) lies inside it.
static_assert(((kWritableBytes & ~size_t{3}) + 4) <= kImageElements);

// Stores the data records of the accepted window into `target`, which
// holds kWritableBytes erased bytes (or, without a target, only follows
// where they would go), and keeps the extent, the span it wrote and the
// data it left out.
class ImageBuilder : public RecordSink {
 public:
  explicit ImageBuilder(uint8_t* target) : target_(target) {}

  void OnRecord(const HexRecord& record) override {
    if (record.type == kRecordData) {
      StoreData(record);
    } else if (record.type == kRecordExtendedLinear) {
      upper_ = ReadHexField(record.line, kColumnData, kWordWidth);
    }
  }

  int32_t Extent() const { return extent_; }
  // Erases again every byte this builder wrote.
  void Undo() {
    if (writtenEnd_ > writtenBegin_) {
      std::fill(target_ + writtenBegin_, target_ + writtenEnd_, kErasedByte);
    }
  }
  // The data outside program flash, merged into ranges in rising order.
  std::vector<AddressRange> LeftOut() {
    std::sort(leftOut_.begin(), leftOut_.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    std::vector<AddressRange> merged;
    for (const AddressRange& range : leftOut_) {
      if (!merged.empty() && range.first <= merged.back().first + merged.back().bytes) {
        AddressRange& last = merged.back();
        last.bytes = std::max(last.first + last.bytes, range.first + range.bytes) - last.first;
      } else {
        merged.push_back(range);
      }
    }
    return merged;
  }

 private:
  // The address is one four-digit field, read by the field rule as a whole.
  static uint32_t Address(const HexRecord& record) {
    return record.digitsOnly ? (uint32_t{record.bytes[1]} << 8 | record.bytes[2])
                             : ReadHexField(record.line, kColumnAddress, kWordWidth);
  }

  void StoreData(const HexRecord& record) {
    if (upper_ < kFirstSegment || upper_ > kLastSegment) {
      LeaveOut(record);
      return;
    }
    const uint32_t start = (upper_ - kFirstSegment) * kSegmentSize + Address(record);
    // At most 0x8FFFF + 254 = 590,077: inside kWritableBytes. Most files
    // hold 16-byte records, whose copy needs no call.
    if (target_) {
      if (record.byteCount == kCommonRecordBytes) {
        std::memcpy(target_ + start, record.Data(), kCommonRecordBytes);
      } else {
        std::memcpy(target_ + start, record.Data(), record.byteCount);
      }
      writtenBegin_ = std::min<size_t>(writtenBegin_, start);
      writtenEnd_ = std::max<size_t>(writtenEnd_, start + record.byteCount);
    }
    const int32_t end = kFlashBase + static_cast<int32_t>(start + record.byteCount);
    if (end > extent_) extent_ = end;
  }

  // A record that follows on from the last one left out extends its range.
  void LeaveOut(const HexRecord& record) {
    if (record.byteCount == 0) return;
    const uint64_t first = uint64_t{upper_} * kSegmentSize + Address(record);
    if (!leftOut_.empty() && leftOut_.back().first + leftOut_.back().bytes == first) {
      leftOut_.back().bytes += record.byteCount;
    } else {
      leftOut_.push_back({first, record.byteCount});
    }
  }

  uint8_t* target_;
  int32_t extent_ = 0;
  uint32_t upper_ = 0;
  size_t writtenBegin_ = kWritableBytes;
  size_t writtenEnd_ = 0;
  std::vector<AddressRange> leftOut_;
};

// True when every byte of the image is erased flash, as after start-up and
// after any import that stored nothing.
bool WhollyErased(const std::vector<uint8_t>& bytes) {
  constexpr size_t kWordsPerBlock = 512;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left >= kWordsPerBlock * sizeof(uint64_t)) {
    uint64_t all = ~uint64_t{0};
    for (size_t i = 0; i < kWordsPerBlock; ++i, p += sizeof all) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      all &= word;
    }
    if (all != ~uint64_t{0}) return false;
    left -= kWordsPerBlock * sizeof(uint64_t);
  }
  for (; left > 0; --left, ++p) {
    if (*p != kErasedByte) return false;
  }
  return true;
}

// What an accepted file holds beside the image.
void Found(ImageBuilder& builder, HexFindings& findings) {
  findings.extent = builder.Extent();
  findings.leftOut = builder.LeftOut();
}

// A wholly erased image is what every import starts from, so it is built
// in place; should the file fail, erasing the bytes written puts it back
// exactly as it was.
int16_t ImportIntoErased(FlashImage& image, ByteSource& source, HexFindings& findings) {
  ImageBuilder builder(image.ProgramImage.data());
  struct UndoUnlessKept {
    ImageBuilder& builder;
    bool keep = false;
    ~UndoUnlessKept() {
      if (!keep) builder.Undo();
    }
  } guard{builder};
  const int16_t checked = ScanHex(source, &builder, kDefaultReadChunk, &findings.fault);
  if (checked == kHexAccepted) {
    guard.keep = true;
    image.ImageExtent = builder.Extent();
    Found(builder, findings);
  }
  return checked;
}

// Any other image stays untouched until the file is accepted: the new one is
// built aside, erased over every offset a record can reach (not only the
// first 520,001), and the rest of the image is erased as it is put in place.
int16_t ImportAside(FlashImage& image, ByteSource& source, HexFindings& findings) {
  std::vector<uint8_t> aside(kWritableBytes, kErasedByte);
  ImageBuilder builder(aside.data());
  const int16_t checked = ScanHex(source, &builder, kDefaultReadChunk, &findings.fault);
  if (checked == kHexAccepted) {
    auto& target = image.ProgramImage;
    target.resize(kImageElements);
    std::copy(aside.begin(), aside.end(), target.begin());
    std::fill(target.begin() + kWritableBytes, target.end(), kErasedByte);
    image.ImageExtent = builder.Extent();
    Found(builder, findings);
  }
  return checked;
}

int16_t Refuse(int16_t result, WindowOps& window) {
  window.ShowMessage(texts::kMessageHexFileError, kButtonsOk);
  return result;
}

// A failure raised inside the pass (no memory) refuses the file as one
// that cannot be read.
template <typename Scan>
int16_t Guarded(HexFindings& findings, Scan&& scan) {
  try {
    return scan();
  } catch (...) {
    findings.fault = HexFault{HexFaultKind::kUnreadable};
    return kHexUnreadable;
  }
}

HexFindings Unopened(const ByteSource& source) {
  HexFindings findings;
  findings.fault.kind = HexFaultKind::kUnreadable;
  findings.fault.systemError = source.LastError();
  return findings;
}

}  // namespace

int16_t ImportHexSource(FlashImage& image, ByteSource* source, WindowOps& window,
                        HexFindings* findings) {
  HexFindings found;
  HexFindings& into = findings ? *findings : found;
  into = HexFindings{};
  const int16_t result = Guarded(into, [&]() -> int16_t {
    if (source == nullptr) {
      into.fault.kind = HexFaultKind::kUnreadable;
      return kHexUnreadable;
    }
    const bool erased =
        image.ProgramImage.size() == kImageElements && WhollyErased(image.ProgramImage);
    return erased ? ImportIntoErased(image, *source, into) : ImportAside(image, *source, into);
  });
  return result < 0 ? Refuse(result, window) : result;
}

int16_t CheckHexFile(const std::string& path) {
  HexFindings findings;
  return Guarded(findings, [&] {
    FileSource source(path);
    return source.IsOpen() ? ScanHex(source, nullptr) : kHexUnreadable;
  });
}

int16_t CheckHexFile(const std::string& path, HexFindings& findings) {
  findings = HexFindings{};
  return Guarded(findings, [&] {
    FileSource source(path);
    if (!source.IsOpen()) {
      findings = Unopened(source);
      return kHexUnreadable;
    }
    ImageBuilder placement(nullptr);
    const int16_t checked = ScanHex(source, &placement, kDefaultReadChunk, &findings.fault);
    if (checked == kHexAccepted) Found(placement, findings);
    return checked;
  });
}

int16_t ImportHexFile(FlashImage& image, const std::string& path, WindowOps& window) {
  FileSource source(path);
  return ImportHexSource(image, source.IsOpen() ? &source : nullptr, window);
}

int16_t ImportHexFile(FlashImage& image, const std::string& path, WindowOps& window,
                      HexFindings& findings) {
  FileSource source(path);
  if (!source.IsOpen()) {
    findings = Unopened(source);
    return Refuse(kHexUnreadable, window);
  }
  return ImportHexSource(image, &source, window, &findings);
}

int16_t CheckHexBytes(std::string_view bytes) {
  HexFindings findings;
  return Guarded(findings, [&] {
    MemorySource source(bytes);
    return ScanHex(source, nullptr);
  });
}

int16_t ImportHexBytes(FlashImage& image, std::string_view bytes, WindowOps& window) {
  MemorySource source(bytes);
  return ImportHexSource(image, &source, window);
}

}  // namespace flashdesk
