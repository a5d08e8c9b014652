// A gate between a running procedure and the world it works on. While the
// gate is open the gated link and clock pass everything through; once it is
// shut the procedure still running reaches the port no more, its waits take
// no time, and it runs out its attempts at once and ends on its own failure
// path. The window shuts its gate when it closes in the middle of a
// procedure (the procedures run inside the handler that started them); the
// station shuts its gate when the operator interrupts the boards in
// progress, from another thread than the ones it stops.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/forwarding_link.h"
#include "link/framelink.h"
#include "platform/clock.h"

namespace flashdesk {

// Open until shut, and shut for good. Safe to shut from one thread while
// others ask.
class Gate {
 public:
  void Shut() { shut_.store(true); }
  bool IsShut() const { return shut_.load(); }

 private:
  std::atomic<bool> shut_{false};
};

// What a gated link answers once its gate is shut. Every other call fails as
// a failed system call does (FRAMELINK_IO_ERROR), and a sync try brings
// nothing (0).
struct ShutAnswers {
  // SendGetPacket's answer: the link's failure, or FRAMELINK_NO_REPLY for a
  // caller whose procedures are to meet a request that went unanswered.
  int32_t sendGetPacket = FRAMELINK_IO_ERROR;
  // False: CloseTavix fails too (FRAMELINK_IO_ERROR), for a caller that
  // closed its port itself before shutting the gate. True: it still reaches
  // the link, for a caller that closes its port through the gate afterwards.
  bool closeReachesLink = false;
};

class GatedLink final : public ForwardingLink {
 public:
  GatedLink(Link& inner, const Gate& gate, ShutAnswers answers = {})
      : ForwardingLink(inner), gate_(gate), answers_(answers) {}

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override;
  int32_t CloseTavix(int32_t handle) override;
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override;
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override;
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override;

 private:
  const Gate& gate_;
  const ShutAnswers answers_;
};

// The clock until the gate shuts; then sleeps return at once and every
// reading of the tick counter lies a second after the one before, so any
// wait of the procedures (a second at most) ends at its next reading. One
// clock serves one thread.
class GatedClock final : public Clock {
 public:
  GatedClock(Clock& inner, const Gate& gate) : inner_(inner), gate_(gate) {}

  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  Clock& inner_;
  const Gate& gate_;
  uint32_t lastTick_ = 0;
};

}  // namespace flashdesk
