// What the client's tests share: a fake link, a recording window and a fake
// clock wired into one TavixContext, with the link's calls written into the
// window's trace so that one list shows the order of both.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "client/boot_loader_client.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_link.h"
#include "tests/support/recording_window.h"

namespace flashdesk::testing {

inline std::string Hex(const Bytes& bytes, size_t limit = 8) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
    text += hex;
  }
  if (bytes.size() > limit) text += " +" + std::to_string(bytes.size() - limit);
  return text;
}

// "send 02 00 80 00 00 00 00 9D +512", "get 20 -> 2".
inline std::string Describe(const FakeLink::Call& call) {
  if (call.function == "SendPacket") return "send " + Hex(call.bytes);
  if (call.function == "GetPacket") {
    return "get " + std::to_string(call.maximum) + " -> " + std::to_string(call.result);
  }
  return call.function;
}

struct ClientRig {
  FakeLink link;
  RecordingWindow window;
  FakeClock clock;
  TavixDevice device;
  TavixContext ctx{link, window, clock, device};

  explicit ClientRig(int32_t flashSize = 512 * 1024) {
    device.LinkHandle = 7;
    device.DeviceFlashSize = flashSize;
    link.onCall = [this](const FakeLink::Call& call) { window.Record(Describe(call)); };
  }
  // The lines of the trace other than "events".
  std::vector<std::string> TraceWithoutEvents() const {
    std::vector<std::string> lines;
    for (const std::string& line : window.trace)
      if (line != "events") lines.push_back(line);
    return lines;
  }
};

// An image loaded up to `extent` (physical), bytes from `fill(offset)`.
template <typename Fill>
FlashImage MakeImage(int32_t extent, Fill fill) {
  FlashImage image;
  image.ImageExtent = extent;
  for (int32_t i = 0; i < extent - kFlashBase; ++i)
    image.ProgramImage[static_cast<size_t>(i)] = fill(i);
  return image;
}

inline uint8_t Pattern(int32_t offset) { return static_cast<uint8_t>(offset * 7 + 1); }

// The reply to CmdRead for block k of length n as the device sends it:
// the header and the n bytes from `flash`.
inline FakeLink::Reply ReadReply(const Bytes& request, const std::vector<uint8_t>& flash) {
  const size_t n = static_cast<size_t>(request[2] | request[3] << 8) * 4;
  const size_t offset = static_cast<size_t>(request[4] | request[5] << 8 | request[6] << 16);
  Bytes payload(request.begin(), request.begin() + 8);
  payload.insert(payload.end(), flash.begin() + static_cast<long>(offset),
                 flash.begin() + static_cast<long>(offset + n));
  return FakeLink::Frame(payload);
}

}  // namespace flashdesk::testing
