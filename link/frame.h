// The packet framing of the serial line, over any BytePort: four start bytes
// 0x55, the escaped payload, the escaped two's-complement checksum and the
// end byte 0x04. The same frame is used in both directions.
//
// Counts are unsigned 16-bit; results are the byte counts or the negative
// codes of framelink.h. A receive buffer must hold maximum + 1 bytes: no
// byte stream makes ReceiveFrame or SendReceive store more than that.
#pragma once

#include <cstdint>

#include "link/byte_port.h"

namespace framelink {

inline constexpr uint8_t kStartByte = 0x55;
inline constexpr uint8_t kEndByte = 0x04;
inline constexpr uint8_t kEscapeByte = 0x05;
inline constexpr int kStartByteCount = 4;
// The longest payload a 16-bit length can name.
inline constexpr uint16_t kMaxLength = 0xFFFF;
// The sum a receiver starts from before it has seen any start byte.
inline constexpr uint8_t kSumBeforeStart = 0xFF;

// True for the values that go on the wire behind an escape byte.
constexpr bool NeedsEscape(uint8_t value) {
  return value == kStartByte || value == kEndByte || value == kEscapeByte;
}

// The checksum of a payload: the low 8 bits of 0 minus the sum of its bytes.
uint8_t Checksum(const uint8_t* payload, uint16_t length);

// Frames and sends the payload. Returns length, or FRAMELINK_IO_ERROR at the
// first failed write (the frame on the wire is then unfinished).
int32_t SendFrame(BytePort& port, const uint8_t* payload, uint16_t length);

// Receives one frame into buffer[0 .. maximum]: the unescaped payload and the
// checksum last. Returns the number stored, or FRAMELINK_IO_ERROR,
// FRAMELINK_TIMEOUT, FRAMELINK_OVERFLOW, FRAMELINK_BAD_CHECKSUM. The buffer
// keeps whatever was stored when the call ended.
int32_t ReceiveFrame(BytePort& port, uint8_t* buffer, uint16_t maximum);

// Sends the first requestLength bytes of buffer and receives the reply into
// the same buffer, up to attempts times: time-outs and sum errors are tried
// again with the very request the buffer held on entry; anything else ends
// the call. Returns the number stored, FRAMELINK_IO_ERROR,
// FRAMELINK_OVERFLOW, or FRAMELINK_NO_REPLY when no attempt succeeded (also
// for 0 attempts, which sends nothing).
int32_t SendReceive(BytePort& port, uint8_t* buffer, uint16_t requestLength, uint16_t maximum,
                    uint16_t attempts);

// Writes one start byte and reads one byte into *byte; *byte reads 0x55
// when nothing came. Returns the number of bytes read, 0 or 1.
int32_t Sync(BytePort& port, uint8_t* byte);

}  // namespace framelink
