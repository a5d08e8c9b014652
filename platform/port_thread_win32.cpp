#include "platform/port_thread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <timeapi.h>

namespace flashdesk {
namespace {

constexpr UINT kTimerPeriodMs = 1;

}  // namespace

// Sleep(0) already gives the core only to threads of the same or a higher
// priority, and a thread that wakes from a wait for its port is boosted
// above a busy program: no priority to ask for. The system's timer, though,
// ticks every 15.6 ms unless a process asks for less, and every wait of a
// port thread (the 10 ms polls of a written block, the 1 ms steps of a wait
// for a reply) would last a whole tick: the process asks once for 1 ms, for
// as long as it runs.
bool RaisePortThread() {
  static const bool asked = timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR;
  static_cast<void>(asked);
  return false;
}

}  // namespace flashdesk
