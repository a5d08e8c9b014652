#include "client/arrival_clock.h"

#include <climits>

#include "link/ports.h"

namespace flashdesk {

void ArrivalClock::Sleep(uint32_t milliseconds) {
  if (handle_ <= 0 || milliseconds == 0) {
    inner_.Sleep(milliseconds);
    return;
  }
  // The inner clock says how much time passes. One whose time runs on by
  // itself (a shut gate: every reading a second after the one before) has
  // nothing waited for.
  const uint32_t start = inner_.TickCount();
  const uint32_t elapsed = TicksSince(start, inner_.TickCount());
  if (elapsed >= milliseconds) return;
  const uint32_t rest = milliseconds - elapsed;
  if (!ports::WaitForInput(handle_, rest > INT_MAX ? INT_MAX : static_cast<int>(rest))) return;
  const uint32_t waited = TicksSince(start, inner_.TickCount());
  if (waited < milliseconds) skipped_ += milliseconds - waited;
}

}  // namespace flashdesk
