/*
 * Passes link calls on to the wrapped link and returns its results unchanged, writing text lines
 * to the sink on the way. Requests are traced before the call and replies after it, so the lines
 * follow the order of the exchange. Failed synchronisation tries are only counted; the count goes
 * out as one line ahead of the next request, answered try or close.
 */
#include "client/trace_link.h"

#include <cstdio>
#include <utility>

#include "link/framelink.h"

namespace flashdesk {
namespace {

struct ResultName {
  int32_t code;
  const char* name;
};

constexpr ResultName kResultNames[] = {
    {FRAMELINK_IO_ERROR, "i/o error"},      {FRAMELINK_TIMEOUT, "time-out"},
    {FRAMELINK_OVERFLOW, "reply too long"}, {FRAMELINK_BAD_CHECKSUM, "bad checksum"},
    {FRAMELINK_NO_REPLY, "no reply"},
};

std::string ResultText(int32_t code) {
  for (const auto& entry : kResultNames) {
    if (entry.code == code) return entry.name;
  }
  // A code outside the table is still traced, as its number.
  return "result " + std::to_string(code);
}

}  // namespace

std::string HexBytes(const uint8_t* bytes, int32_t length) {
  std::string text;
  // Three characters per byte cover two digits and a separating space. A length of 0 or below
  // reserves nothing and gives an empty text.
  text.reserve(static_cast<size_t>(length > 0 ? length : 0) * 3);
  char digits[4];
  for (int32_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

TraceLink::TraceLink(Link& inner, LineSink sink, std::string prefix)
    : ForwardingLink(inner), sink_(std::move(sink)), prefix_(std::move(prefix)) {}

void TraceLink::Trace(const std::string& text) { sink_(prefix_ + text); }

void TraceLink::FlushSyncCount() {
  if (unansweredSyncs_ == 0) return;
  Trace("sync: " + std::to_string(unansweredSyncs_) + " bytes 55 unanswered");
  unansweredSyncs_ = 0;
}

// A received frame is stored with its checksum as the last byte; the trace
// shows the payload.
void TraceLink::TraceReceived(const uint8_t* buffer, int32_t result) {
  // A time-out matches no branch and leaves no line: a write polls up to 600 times for one block's
  // reply, and each empty poll would otherwise add a line.
  if (result > 0) {
    Trace("< " + HexBytes(buffer, result - 1));
  } else if (result == 0) {
    Trace("< (empty frame)");
  } else if (result != FRAMELINK_TIMEOUT) {
    Trace("< " + ResultText(result));
  }
}

int32_t TraceLink::OpenTavix(const char* portName, int32_t bitRate, int32_t unused) {
  const int32_t handle = ForwardingLink::OpenTavix(portName, bitRate, unused);
  Trace("open " + std::string(portName) + " at " + std::to_string(bitRate) +
        " bit/s: " + (handle > 0 ? "handle " + std::to_string(handle) : "failed"));
  return handle;
}

int32_t TraceLink::CloseTavix(int32_t handle) {
  FlushSyncCount();
  Trace("close handle " + std::to_string(handle));
  return ForwardingLink::CloseTavix(handle);
}

int32_t TraceLink::SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  FlushSyncCount();
  Trace("> " + HexBytes(payload, length));
  const int32_t result = ForwardingLink::SendPacket(handle, payload, length);
  if (result < 0) Trace("> send failed: " + ResultText(result));
  return result;
}

int32_t TraceLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  const int32_t result = ForwardingLink::GetPacket(handle, buffer, maximum);
  TraceReceived(buffer, result);
  return result;
}

int32_t TraceLink::SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                 int32_t maximum, int32_t attempts) {
  FlushSyncCount();
  // The request has to be traced before the call, because the reply comes back in the same buffer.
  Trace("> " + HexBytes(buffer, requestLength));
  const int32_t result =
      ForwardingLink::SendGetPacket(handle, buffer, requestLength, maximum, attempts);
  TraceReceived(buffer, result);
  return result;
}

int32_t TraceLink::SyncTavix(int32_t handle, uint8_t* byte) {
  const int32_t result = ForwardingLink::SyncTavix(handle, byte);
  if (result > 0) {
    // After 40 failed tries this first writes the line with the count of 40 and resets it, then
    // the line below shows the byte that answered.
    FlushSyncCount();
    Trace("sync: > 55 < " + HexBytes(byte, 1));
  } else {
    ++unansweredSyncs_;
  }
  return result;
}

}  // namespace flashdesk
