/*
 * Turns payloads into wire frames and wire bytes back into payloads. AppendFrame writes the start
 * bytes, the escaped payload and checksum, and the end byte. FrameReceiver keeps its state between
 * Take calls, one call per byte, and sums what it collects, so a good frame adds up to zero modulo
 * 256. Read Payload() after Event::Frame, since the next good frame overwrites it.
 */
#include "sim/frame.h"

namespace flashdesk::sim {
namespace {

bool IsSpecial(uint8_t byte) {
  return byte == kStartByte || byte == kEndByte || byte == kEscapeByte;
}

void AppendEscaped(uint8_t byte, std::vector<uint8_t>& out) {
  if (IsSpecial(byte)) out.push_back(kEscapeByte);
  out.push_back(byte);
}

}  // namespace

uint8_t Checksum(std::span<const uint8_t> payload) {
  uint8_t sum = 0;
  for (uint8_t byte : payload) sum = static_cast<uint8_t>(sum + byte);
  // A payload of 09 00 00 00 sums to 0x09 and gives 0xF7; the receiver then adds both to 0x100,
  // which is 0 in eight bits.
  return static_cast<uint8_t>(0 - sum);
}

void AppendFrame(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                 uint8_t checksumError) {
  out.reserve(out.size() + kStartBytesPerFrame + 2 * payload.size() + 3);
  out.insert(out.end(), kStartBytesPerFrame, kStartByte);
  for (uint8_t byte : payload) AppendEscaped(byte, out);
  AppendEscaped(static_cast<uint8_t>(Checksum(payload) + checksumError), out);
  out.push_back(kEndByte);
}

FrameReceiver::Event FrameReceiver::Take(uint8_t byte) {
  if (escaped_) {
    escaped_ = false;
    return TakeData(byte);
  }
  switch (byte) {
    case kStartByte:
      inFrame_ = true;
      overflow_ = false;
      bytes_.clear();
      sum_ = 0;
      return Event::Start;
    case kEscapeByte:
      // Outside a frame the escape is dropped, so a start byte right after it still opens a frame.
      escaped_ = inFrame_;
      return Event::None;
    case kEndByte: {
      if (!inFrame_) return Event::None;
      inFrame_ = false;
      if (overflow_ || sum_ != 0 || bytes_.empty()) return Event::BadFrame;
      payload_.assign(bytes_.begin(), bytes_.end() - 1);  // drop the checksum byte
      return Event::Frame;
    }
    default:
      return TakeData(byte);
  }
}

FrameReceiver::Event FrameReceiver::TakeData(uint8_t byte) {
  if (!inFrame_) return Event::None;
  if (bytes_.size() >= kMaxFrameBytes) {
    // Too long for any request: the frame is judged bad at its end byte.
    overflow_ = true;
    return Event::None;
  }
  bytes_.push_back(byte);
  sum_ = static_cast<uint8_t>(sum_ + byte);
  return Event::None;
}

}  // namespace flashdesk::sim
