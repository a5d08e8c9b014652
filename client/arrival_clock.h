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
//
// A reply of known length can also be waited for whole (WaitForBytes): the
// read-back takes a block's reply only once its bytes are waiting, because a
// read that starts while the reply is still arriving gives up at the first
// 5 ms gap inside it (a busy machine, a USB adapter's latency timer) and
// loses the frame.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace flashdesk {

// Waits for a reply's bytes by their arrival on the port, without reading
// them. TavixContext::arrival holds one where the procedures wait by arrival.
class ReplyArrival {
 public:
  virtual ~ReplyArrival() = default;
  // Waits up to `ms` until at least `bytes` bytes are waiting to be read
  // (bytes on a line of `bitRate` bit/s, 0 when not known). It ends sooner
  // when the port cannot say or has failed, for the read to report.
  virtual void WaitForBytes(int32_t bytes, int32_t bitRate, uint32_t ms) = 0;
};

class ArrivalClock final : public Clock, public ReplyArrival {
 public:
  // `handle` is the device's LinkHandle, read afresh at each sleep: while it
  // is 0 or below (no port open) a sleep is the inner clock's.
  ArrivalClock(Clock& inner, const int32_t& handle) : inner_(inner), handle_(handle) {}

  uint32_t TickCount() override { return inner_.TickCount() + skipped_; }
  void Sleep(uint32_t milliseconds) override;
  void WaitForBytes(int32_t bytes, int32_t bitRate, uint32_t ms) override;
  Clock& Inner() const { return inner_; }

 private:
  Clock& inner_;
  const int32_t& handle_;
  uint32_t skipped_ = 0;
};

}  // namespace flashdesk
