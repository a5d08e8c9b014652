// The clock of a job that waits for each reply only as long as it takes to
// arrive. The procedures wait through their clock before they read a reply
// (the write polls every 10 ms, the confirmation and the verify wait before
// reading); on this clock such a sleep is a wait for the first byte on the
// port, and it ends as soon as one is waiting. The tick counter then moves on
// by the part of the sleep cut short, so a wait measured on the counter ends
// with it. The procedures, their calls, their attempts and the bytes on the
// wire stay as they are; only the time spent waiting for bytes already there
// goes.
//
// A sleep never spins: it ends either after its time, with nothing on the
// line, or because a byte is there for the read that follows it (or the
// port failed, for that read to report). The inner clock still says how
// much time passes: over a shut gate (gated_link.h) a sleep takes none.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace flashdesk {

class ArrivalClock final : public Clock {
 public:
  // `handle` is the device's LinkHandle, read afresh at each sleep: while it
  // is 0 or below (no port open) a sleep is the inner clock's.
  ArrivalClock(Clock& inner, const int32_t& handle) : inner_(inner), handle_(handle) {}

  uint32_t TickCount() override { return inner_.TickCount() + skipped_; }
  void Sleep(uint32_t milliseconds) override;
  Clock& Inner() const { return inner_; }

 private:
  Clock& inner_;
  const int32_t& handle_;
  uint32_t skipped_ = 0;
};

}  // namespace flashdesk
