// A USB serial adapter holds received bytes back until its latency timer
// runs out (up to 16 ms) or a packet is full, so a reply that crosses the
// line as the timer runs out reaches the host in two parts, a whole period
// apart. GetPacket gives up on a frame at the first 5 ms without a byte,
// and a reply lost that way is never sent again: the write's block polls
// then find nothing.
//
// SettlingLink lets such a reply arrive whole before the link reads it. On
// a GetPacket it waits, without reading, for the first byte as the link
// would (a silent line gives FRAMELINK_TIMEOUT after the read time-out, as
// the link's own call does, without troubling it); once bytes are waiting,
// it waits until no more have come for the hold-back time, and then lets
// the link read them, one system call per byte as ever. The bytes read and
// the results are the link's; only the moment the reading starts moves.
// With a hold-back of 0 every call passes straight through.
#pragma once

#include <cstdint>

#include "client/forwarding_link.h"
#include "platform/clock.h"

namespace flashdesk {

class SettlingLink final : public ForwardingLink {
 public:
  SettlingLink(Link& inner, Clock& clock, uint32_t holdBackMs = 0)
      : ForwardingLink(inner), clock_(clock), holdBackMs_(holdBackMs) {}
  void SetHoldBackMs(uint32_t holdBackMs) { holdBackMs_ = holdBackMs; }

  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;

 private:
  Clock& clock_;
  uint32_t holdBackMs_;
};

}  // namespace flashdesk
