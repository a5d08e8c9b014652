// Input: one mode byte, the maximum (2 bytes, little-endian), the request
// length (1 byte), the number of attempts (low 4 bits of 1 byte), then the
// bytes the device sends. The receive buffer is allocated with exactly maximum + 1 bytes, so
// AddressSanitizer catches any store beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/frame.h"
#include "link/framelink.h"
#include "link/memory_port.h"

namespace {

using framelink::MemoryPort;

constexpr size_t kHeaderSize = 5;
constexpr uint8_t kModeSendGet = 0x01;    // SendReceive instead of ReceiveFrame
constexpr uint8_t kModeReadFails = 0x02;  // reads fail, not time out, once the stream ends
constexpr uint8_t kAttemptMask = 0x0F;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A good result holds a frame whose bytes sum to 0 (after a start byte) or
// to 1 (the sum began at 255 when no start byte came).
void CheckStored(const uint8_t* buffer, int32_t result, uint16_t maximum) {
  Check(result <= int32_t{maximum} + 1);
  uint8_t sum = 0;
  for (int32_t i = 0; i < result; ++i) {
    sum = static_cast<uint8_t>(sum + buffer[i]);
  }
  Check(sum == 0 || sum == 1);
}

// Every attempt sent the very request the buffer held on entry.
void CheckRequests(const std::vector<uint8_t>& written, const std::vector<uint8_t>& request) {
  MemoryPort framer;
  framelink::SendFrame(framer, request.data(), static_cast<uint16_t>(request.size()));
  const std::vector<uint8_t>& frame = framer.Written();
  Check(written.size() % frame.size() == 0);
  for (size_t at = 0; at < written.size(); at += frame.size()) {
    Check(std::equal(frame.begin(), frame.end(), written.begin() + static_cast<long>(at)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) {
    return 0;
  }
  const uint8_t mode = data[0];
  const uint16_t maximum = static_cast<uint16_t>(data[1] | (data[2] << 8));
  const size_t bufferSize = size_t{maximum} + 1;
  const uint16_t requestLength = static_cast<uint16_t>(std::min<size_t>(data[3], bufferSize));
  // Few attempts suffice to reach every path, and keep the runs fast.
  const uint16_t attempts = data[4] & kAttemptMask;

  MemoryPort port(data + kHeaderSize, size - kHeaderSize);
  if ((mode & kModeReadFails) != 0) {
    port.SetAfterInput(framelink::ReadStatus::kFailed);
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
  for (size_t i = 0; i < bufferSize; ++i) {
    buffer[i] = static_cast<uint8_t>(i * 7);
  }

  if ((mode & kModeSendGet) == 0) {
    int32_t result = framelink::ReceiveFrame(port, buffer.get(), maximum);
    Check(result >= FRAMELINK_BAD_CHECKSUM);
    CheckStored(buffer.get(), result, maximum);
    return 0;
  }
  std::vector<uint8_t> request(buffer.get(), buffer.get() + requestLength);
  int32_t result = framelink::SendReceive(port, buffer.get(), requestLength, maximum, attempts);
  Check(result >= 0 || result == FRAMELINK_IO_ERROR || result == FRAMELINK_OVERFLOW ||
        result == FRAMELINK_NO_REPLY);
  CheckStored(buffer.get(), result, maximum);
  CheckRequests(port.Written(), request);
  Check(port.Written().size() <= size_t{attempts} * (4 + 2 * (size_t{requestLength} + 1) + 1));
  return 0;
}
