// A Link decorator that traces the exchange: every frame sent and received,
// as hex, prefixed with the device's name, one line at a time to a sink the
// caller gives (the command-line tool's --trace points it at standard
// error). Synchronisation bytes are shown as the count of unanswered tries
// and the byte that answered.
#pragma once

#include <functional>
#include <string>

#include "client/forwarding_link.h"

namespace flashdesk {

class TraceLink final : public ForwardingLink {
 public:
  // Takes each finished trace line; called on the thread of the link call.
  using LineSink = std::function<void(const std::string& line)>;

  TraceLink(Link& inner, LineSink sink, std::string prefix);

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override;
  int32_t CloseTavix(int32_t handle) override;
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override;
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override;
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override;

 private:
  void Trace(const std::string& text);
  void TraceReceived(const uint8_t* buffer, int32_t result);
  void FlushSyncCount();

  const LineSink sink_;
  const std::string prefix_;
  int unansweredSyncs_ = 0;
};

// "02 00 80 00" for the first `length` bytes.
std::string HexBytes(const uint8_t* bytes, int32_t length);

}  // namespace flashdesk
