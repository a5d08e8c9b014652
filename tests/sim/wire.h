// The host's side of the wire, written here independently of the simulator:
// hex texts, framing a request, and cutting the device's bytes into frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace flashdesk::sim::testing {

using Bytes = std::vector<uint8_t>;

// "55 55 09" or "555509" -> bytes; blanks are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, text.empty() ? "%02X" : " %02X", byte);
    text += piece;
  }
  return text;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request as the host's SendPacket puts it on the wire.
inline Bytes Frame(const Bytes& payload) {
  Bytes wire(4, 0x55);
  uint8_t sum = 0;
  auto put = [&wire](uint8_t byte) {
    if (byte == 0x04 || byte == 0x05 || byte == 0x55) wire.push_back(0x05);
    wire.push_back(byte);
  };
  for (uint8_t byte : payload) {
    sum = static_cast<uint8_t>(sum + byte);
    put(byte);
  }
  put(static_cast<uint8_t>(0 - sum));
  wire.push_back(0x04);
  return wire;
}

// What a host receiver makes of the device's bytes: the payloads of good
// frames in order, how many frames failed the sum check, and the bytes that
// lay outside any frame other than start bytes (noise).
struct Received {
  std::vector<Bytes> frames;
  int badFrames = 0;
  Bytes noise;
  bool complete = true;  // false when the bytes end inside a frame
};

inline Received Decode(const Bytes& wire) {
  Received result;
  Bytes frame;
  bool inFrame = false;
  bool escaped = false;
  for (uint8_t byte : wire) {
    if (!escaped && byte == 0x55) {
      inFrame = true;
      frame.clear();
    } else if (!escaped && byte == 0x05) {
      escaped = true;
    } else if (!escaped && byte == 0x04 && inFrame) {
      uint8_t sum = 0;
      for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
      if (sum == 0 && !frame.empty()) {
        frame.pop_back();
        result.frames.push_back(frame);
      } else {
        ++result.badFrames;
      }
      inFrame = false;
    } else {
      escaped = false;
      (inFrame ? frame : result.noise).push_back(byte);
    }
  }
  result.complete = !inFrame || frame.empty();
  return result;
}

}  // namespace flashdesk::sim::testing
