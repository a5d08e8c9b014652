// Waits measured on the clock's wrapping millisecond counter. The wait ends
// at the first reading that lies `ms` or more after `start`, the difference
// taken in unsigned 32-bit arithmetic so a wrap changes nothing. Between
// readings the thread sleeps for the time still to go instead of spinning
// on the counter: one wake-up per wait, not one per millisecond, which is
// what dozens of boards waiting at once cost the machine.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace flashdesk::detail {

inline constexpr uint32_t kWaitStepMs = 1;

inline bool HasElapsed(Clock& clock, uint32_t start, uint32_t ms) {
  return TicksSince(start, clock.TickCount()) >= ms;
}

inline void WaitSince(Clock& clock, uint32_t start, uint32_t ms) {
  for (uint32_t elapsed = TicksSince(start, clock.TickCount()); elapsed < ms;
       elapsed = TicksSince(start, clock.TickCount())) {
    clock.Sleep(ms - elapsed);
  }
}

}  // namespace flashdesk::detail
