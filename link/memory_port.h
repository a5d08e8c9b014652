// An in-memory BytePort for unit tests and fuzz harnesses: reads come from a
// fixed byte stream, then every further read reports the configured end
// (a time-out by default); writes are recorded, and can be made to fail
// after a number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "link/byte_port.h"

namespace framelink {

class MemoryPort final : public BytePort {
 public:
  MemoryPort(const uint8_t* data, size_t size) : input_(data, data + size) {}
  explicit MemoryPort(std::vector<uint8_t> input = {}) : input_(std::move(input)) {}

  ReadResult ReadByte() override {
    ++reads_;
    if (position_ < input_.size()) {
      return {ReadStatus::kByte, input_[position_++]};
    }
    return {afterInput_, 0};
  }

  bool WriteByte(uint8_t byte) override {
    if (written_.size() >= writeLimit_) {
      return false;
    }
    written_.push_back(byte);
    return true;
  }

  void Yield() override { ++yields_; }

  // What a read reports once the stream is used up.
  void SetAfterInput(ReadStatus status) { afterInput_ = status; }
  // Writes beyond this many bytes fail.
  void SetWriteLimit(size_t limit) { writeLimit_ = limit; }

  const std::vector<uint8_t>& Written() const { return written_; }
  size_t Consumed() const { return position_; }
  size_t Reads() const { return reads_; }
  size_t Yields() const { return yields_; }

 private:
  std::vector<uint8_t> input_;
  size_t position_ = 0;
  size_t reads_ = 0;
  size_t yields_ = 0;
  ReadStatus afterInput_ = ReadStatus::kTimeout;
  size_t writeLimit_ = SIZE_MAX;
  std::vector<uint8_t> written_;
};

}  // namespace framelink
