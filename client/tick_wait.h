// Waits measured on the clock's wrapping millisecond counter. The wait ends
// at the first reading that lies `ms` or more after `start`, the difference
// taken in unsigned 32-bit arithmetic so a wrap changes nothing; between
// readings the thread sleeps 1 ms instead of spinning on the counter.
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace flashdesk::detail {

inline constexpr uint32_t kWaitStepMs = 1;

inline bool HasElapsed(Clock& clock, uint32_t start, uint32_t ms) {
  return TicksSince(start, clock.TickCount()) >= ms;
}

inline void WaitSince(Clock& clock, uint32_t start, uint32_t ms) {
  while (!HasElapsed(clock, start, ms)) clock.Sleep(kWaitStepMs);
}

}  // namespace flashdesk::detail
