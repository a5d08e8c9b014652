#include "client/arrival_clock.h"

#include <algorithm>
#include <climits>

#include "link/ports.h"

namespace flashdesk {
namespace {

constexpr int64_t kBitsPerByte = 10;
constexpr int64_t kMsPerSecond = 1000;

int ForPoll(uint32_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

// How long `bytes` more take on the line, rounded up; 1 ms when the bit rate
// is not known, so that the count is looked at again soon.
uint32_t LineTimeMs(int64_t bytes, int32_t bitRate) {
  if (bitRate <= 0) return 1;
  const int64_t ms = (bytes * kBitsPerByte * kMsPerSecond + bitRate - 1) / bitRate;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, INT_MAX));
}

}  // namespace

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
  if (!ports::WaitForInput(handle_, ForPoll(rest))) return;
  const uint32_t waited = TicksSince(start, inner_.TickCount());
  if (waited < milliseconds) skipped_ += milliseconds - waited;
}

// Until the first byte, a wait for input; then sleeps for the time the bytes
// still missing take on the line, and counts again: a few wake-ups per reply,
// never one per byte.
void ArrivalClock::WaitForBytes(int32_t bytes, int32_t bitRate, uint32_t ms) {
  if (handle_ <= 0) return;
  const uint32_t start = inner_.TickCount();
  for (;;) {
    const uint32_t elapsed = TicksSince(start, inner_.TickCount());
    if (elapsed >= ms) return;
    const uint32_t rest = ms - elapsed;
    const int64_t waiting = ports::InputWaiting(handle_);
    if (waiting < 0 || waiting >= bytes) return;
    if (waiting > 0) {
      inner_.Sleep(std::min(rest, LineTimeMs(bytes - waiting, bitRate)));
      continue;
    }
    // Ready with nothing waiting: the port has failed (a hang-up), and the
    // read is to say so.
    if (!ports::WaitForInput(handle_, ForPoll(rest)) || ports::InputWaiting(handle_) <= 0) return;
  }
}

}  // namespace flashdesk
