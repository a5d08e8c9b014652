// The device side of the packet framing: four start bytes 0x55, the payload
// and a two's-complement checksum, each byte escaped with 0x05 when it is one
// of the three special values, and the end byte 0x04.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace flashdesk::sim {

inline constexpr uint8_t kStartByte = 0x55;
inline constexpr uint8_t kEndByte = 0x04;
inline constexpr uint8_t kEscapeByte = 0x05;
inline constexpr int kStartBytesPerFrame = 4;
// The longest payload a frame can carry (a 16-bit count below 65535), plus
// the checksum byte.
inline constexpr size_t kMaxFrameBytes = 65535 + 1;

// Two's complement of the 8-bit sum of the payload.
uint8_t Checksum(std::span<const uint8_t> payload);

// Appends the framed payload to `out`. `checksumError` is added to the
// checksum before it is sent (0 for a good frame).
void AppendFrame(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                 uint8_t checksumError = 0);

// Collects frames from the line, one byte at a time. Bytes outside a frame
// (before any start byte, or after a frame was abandoned) are ignored; an
// unescaped start byte always begins the frame afresh, as on the host side.
class FrameReceiver {
 public:
  enum class Event {
    None,      // byte taken, nothing complete
    Start,     // an unescaped start byte: a frame (re)starts
    Frame,     // a good frame ended; Payload() holds it
    BadFrame,  // a frame ended whose sum check failed, or that was too long
  };

  Event Take(uint8_t byte);
  // The payload of the last good frame, without its checksum byte.
  const std::vector<uint8_t>& Payload() const { return payload_; }

 private:
  Event TakeData(uint8_t byte);

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> payload_;
  bool inFrame_ = false;
  bool escaped_ = false;
  bool overflow_ = false;
  uint8_t sum_ = 0;
};

}  // namespace flashdesk::sim
