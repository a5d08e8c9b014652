// A link that forwards every call to another one and tells a test about it
// afterwards, so the test can act at a chosen point of a real exchange.
#pragma once

#include <functional>
#include <string>

#include "client/link.h"

namespace flashdesk::testing {

class TapLink final : public Link {
 public:
  explicit TapLink(Link& link) : link_(link) {}

  // Called after each call with the function's name and its result.
  std::function<void(const std::string& function, int32_t result)> onCall;
  int calls = 0;

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override {
    return Tell("OpenTavix", link_.OpenTavix(portName, bitRate, unused));
  }
  int32_t CloseTavix(int32_t handle) override {
    return Tell("CloseTavix", link_.CloseTavix(handle));
  }
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    return Tell("SendPacket", link_.SendPacket(handle, payload, length));
  }
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override {
    return Tell("GetPacket", link_.GetPacket(handle, buffer, maximum));
  }
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override {
    return Tell("SendGetPacket",
                link_.SendGetPacket(handle, buffer, requestLength, maximum, attempts));
  }
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override {
    return Tell("SyncTavix", link_.SyncTavix(handle, byte));
  }

 private:
  int32_t Tell(const char* function, int32_t result) {
    ++calls;
    if (onCall) onCall(function, result);
    return result;
  }
  Link& link_;
};

}  // namespace flashdesk::testing
