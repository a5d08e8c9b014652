/*
 * Asks the gate anew at each link call and clock operation, then either forwards to the inner
 * object or answers at once without it; only CloseTavix can be let through a shut gate. The shut
 * answers leave the caller's buffers unwritten, so a caller must go by the result. A call already
 * inside the inner object when the gate shuts is not cut short here.
 */
#include "client/gated_link.h"

namespace flashdesk {
namespace {

constexpr int32_t kNothingRead = 0;
constexpr uint32_t kTickStepWhileShut = 1000;

}  // namespace

int32_t GatedLink::OpenTavix(const char* portName, int32_t bitRate, int32_t unused) {
  return gate_.IsShut() ? FRAMELINK_IO_ERROR : ForwardingLink::OpenTavix(portName, bitRate, unused);
}
int32_t GatedLink::CloseTavix(int32_t handle) {
  return gate_.IsShut() && !answers_.closeReachesLink ? FRAMELINK_IO_ERROR
                                                      : ForwardingLink::CloseTavix(handle);
}
int32_t GatedLink::SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  return gate_.IsShut() ? FRAMELINK_IO_ERROR : ForwardingLink::SendPacket(handle, payload, length);
}
int32_t GatedLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  return gate_.IsShut() ? FRAMELINK_IO_ERROR : ForwardingLink::GetPacket(handle, buffer, maximum);
}
int32_t GatedLink::SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                 int32_t maximum, int32_t attempts) {
  return gate_.IsShut()
             ? answers_.sendGetPacket
             : ForwardingLink::SendGetPacket(handle, buffer, requestLength, maximum, attempts);
}
int32_t GatedLink::SyncTavix(int32_t handle, uint8_t* byte) {
  return gate_.IsShut() ? kNothingRead : ForwardingLink::SyncTavix(handle, byte);
}

uint32_t GatedClock::TickCount() {
  if (gate_.IsShut()) {
    // Counts on from the last reading handed out, so time does not jump back when the gate shuts:
    // after 5000 come 6000 and 7000, and a 300 ms wait is over at the next reading.
    lastTick_ += kTickStepWhileShut;
  } else {
    lastTick_ = inner_.TickCount();
  }
  return lastTick_;
}

void GatedClock::Sleep(uint32_t milliseconds) {
  if (!gate_.IsShut()) inner_.Sleep(milliseconds);
}

}  // namespace flashdesk
