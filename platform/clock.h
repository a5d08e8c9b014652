// The clock seam: a millisecond tick counter that is unsigned 32-bit and
// wraps, and a sleep. Procedures wait only through it, so tests can run
// minutes of polling in microseconds and wrap the counter at will.
#pragma once

#include <cstdint>

namespace flashdesk {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The real clock: a monotonic millisecond counter and a thread sleep.
Clock& SystemClock();

// Milliseconds from `start` to `now`, correct across a wrap of the counter.
inline uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }

}  // namespace flashdesk
