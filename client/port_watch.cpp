/*
 * A failed link result makes PortWatch ask the system whether the port is gone, and a yes switches
 * the clock from sleeping to counting. WatchedLink feeds that state and WatchedClock only reads
 * it, so both need the same PortWatch.
 */
#include "client/port_watch.h"

#include <utility>

#include "link/framelink.h"
#include "link/ports.h"
#include "platform/system_error.h"

namespace flashdesk {

void PortWatch::CallFailed(int32_t handle) {
  // The first loss stands, so later failures cannot replace its error text.
  if (lost_ || handle <= 0) return;
  // Taken before any other call, which could overwrite the error the failed one left.
  const int callError = LastSystemError();
  if (auto error = ports::LostPortError(handle, callError)) {
    lost_ = true;
    error_ = std::move(*error);
  }
}

int32_t WatchedLink::Watch(int32_t handle, int32_t result) {
  if (result == FRAMELINK_IO_ERROR) watch_.CallFailed(handle);
  return result;
}

int32_t WatchedLink::SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  return Watch(handle, ForwardingLink::SendPacket(handle, payload, length));
}

int32_t WatchedLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  return Watch(handle, ForwardingLink::GetPacket(handle, buffer, maximum));
}

int32_t WatchedLink::SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                   int32_t maximum, int32_t attempts) {
  return Watch(handle,
               ForwardingLink::SendGetPacket(handle, buffer, requestLength, maximum, attempts));
}

// A sync try has no error result: a failed write or read shows as nothing
// read, like a silent line, so every unanswered try asks.
int32_t WatchedLink::SyncTavix(int32_t handle, uint8_t* byte) {
  const int32_t result = ForwardingLink::SyncTavix(handle, byte);
  if (result <= 0) watch_.CallFailed(handle);
  return result;
}

void WatchedClock::Sleep(uint32_t milliseconds) {
  if (watch_.Lost()) {
    // With the port lost, Sleep(300) puts TickCount 300 further ahead of the inner clock, for
    // good.
    skipped_ += milliseconds;
    return;
  }
  inner_.Sleep(milliseconds);
}

}  // namespace flashdesk
