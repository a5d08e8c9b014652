// A Link decorator for --trace: every frame sent and received, as hex, on
// standard error, prefixed with the device's name. Synchronisation bytes are
// shown as the count of unanswered tries and the byte that answered.
#pragma once

#include <string>

#include "cli/console.h"
#include "client/link.h"

namespace flashdesk::cli {

class TraceLink final : public Link {
 public:
  TraceLink(Link& inner, Console& console, std::string prefix);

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

  Link& inner_;
  Console& console_;
  const std::string prefix_;
  int unansweredSyncs_ = 0;
};

// "02 00 80 00" for the first `length` bytes.
std::string HexBytes(const uint8_t* bytes, int32_t length);

}  // namespace flashdesk::cli
