#include "link/frame.h"

#include <algorithm>
#include <array>

#include "link/framelink.h"

namespace framelink {
namespace {

int32_t ReadFailureCode(ReadStatus status) {
  return status == ReadStatus::kTimeout ? FRAMELINK_TIMEOUT : FRAMELINK_IO_ERROR;
}

// Writes a payload or checksum byte, behind an escape byte where needed. The
// escape byte itself is not followed by a yield; the value is.
bool WriteEscaped(BytePort& port, uint8_t value) {
  if (NeedsEscape(value) && !port.WriteByte(kEscapeByte)) {
    return false;
  }
  if (!port.WriteByte(value)) {
    return false;
  }
  port.Yield();
  return true;
}

bool IsRetried(int32_t result) {
  return result == FRAMELINK_TIMEOUT || result == FRAMELINK_BAD_CHECKSUM;
}

}  // namespace

uint8_t Checksum(const uint8_t* payload, uint16_t length) {
  uint8_t sum = 0;
  for (uint16_t i = 0; i < length; ++i) {
    sum = static_cast<uint8_t>(sum + payload[i]);
  }
  return static_cast<uint8_t>(0u - sum);
}

int32_t SendFrame(BytePort& port, const uint8_t* payload, uint16_t length) {
  for (int i = 0; i < kStartByteCount; ++i) {
    if (!port.WriteByte(kStartByte)) {
      return FRAMELINK_IO_ERROR;
    }
  }
  for (uint16_t i = 0; i < length; ++i) {
    if (!WriteEscaped(port, payload[i])) {
      return FRAMELINK_IO_ERROR;
    }
  }
  if (!WriteEscaped(port, Checksum(payload, length)) || !port.WriteByte(kEndByte)) {
    return FRAMELINK_IO_ERROR;
  }
  port.Yield();
  return length;
}

int32_t ReceiveFrame(BytePort& port, uint8_t* buffer, uint16_t maximum) {
  // The count is wider than the maximum, so even a maximum of 65535 keeps
  // the limit: at most maximum + 1 bytes are ever stored.
  int32_t count = 0;
  uint8_t sum = kSumBeforeStart;
  for (;;) {
    ReadResult read = port.ReadByte();
    if (read.status != ReadStatus::kByte) {
      return ReadFailureCode(read.status);
    }
    if (read.byte == kStartByte) {
      count = 0;
      sum = 0;
      continue;
    }
    if (read.byte == kEndByte) {
      return sum == 0 ? count : FRAMELINK_BAD_CHECKSUM;
    }
    if (read.byte == kEscapeByte) {
      read = port.ReadByte();
      if (read.status != ReadStatus::kByte) {
        return ReadFailureCode(read.status);
      }
    }
    if (count > maximum) {
      return FRAMELINK_OVERFLOW;
    }
    buffer[count++] = read.byte;
    sum = static_cast<uint8_t>(sum + read.byte);
  }
}

int32_t SendReceive(BytePort& port, uint8_t* buffer, uint16_t requestLength, uint16_t maximum,
                    uint16_t attempts) {
  if (attempts == 0) {
    return FRAMELINK_NO_REPLY;
  }
  // A failed receive may already have stored reply bytes over the request, so
  // every attempt sends from a copy of the request as it was on entry.
  // It lives on the stack (64 KiB at most), so no allocation can fail.
  std::array<uint8_t, kMaxLength> request;
  std::copy(buffer, buffer + requestLength, request.begin());
  for (uint16_t attempt = 0; attempt < attempts; ++attempt) {
    int32_t sent = SendFrame(port, request.data(), requestLength);
    if (sent < 0) {
      return sent;
    }
    int32_t received = ReceiveFrame(port, buffer, maximum);
    if (!IsRetried(received)) {
      return received;
    }
  }
  return FRAMELINK_NO_REPLY;
}

int32_t Sync(BytePort& port, uint8_t* byte) {
  // One place serves for the byte sent and the byte received, so a silent
  // line leaves the start byte in it.
  *byte = kStartByte;
  port.WriteByte(*byte);
  ReadResult read = port.ReadByte();
  if (read.status != ReadStatus::kByte) {
    return 0;
  }
  *byte = read.byte;
  return 1;
}

}  // namespace framelink
