// The base of every Link decorator: each of the six functions passes its
// arguments to the inner link and returns its result unchanged. A decorator
// (trace, settle, watch, gate) overrides only the functions it changes and
// reaches the inner link through the base's own functions or Inner().
#pragma once

#include <cstdint>

#include "client/link.h"

namespace flashdesk {

class ForwardingLink : public Link {
 public:
  explicit ForwardingLink(Link& inner) : inner_(inner) {}

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override {
    return inner_.OpenTavix(portName, bitRate, unused);
  }
  int32_t CloseTavix(int32_t handle) override { return inner_.CloseTavix(handle); }
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override {
    return inner_.SendPacket(handle, payload, length);
  }
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override {
    return inner_.GetPacket(handle, buffer, maximum);
  }
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override {
    return inner_.SendGetPacket(handle, buffer, requestLength, maximum, attempts);
  }
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override {
    return inner_.SyncTavix(handle, byte);
  }

 protected:
  Link& Inner() const { return inner_; }

 private:
  Link& inner_;
};

}  // namespace flashdesk
