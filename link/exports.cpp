// The six exports of framelink: each converts its 32-bit arguments (counts
// from their low 16 bits), makes a byte port over the caller's handle and
// hands over to the framing or to the platform backend. No exception leaves
// through the C boundary: should one ever arise, the call reports the
// failure result of its function instead.
#include <cstdint>

#include "link/frame.h"
#include "link/framelink.h"
#include "link/port.h"

namespace {

uint16_t Count(int32_t word) { return static_cast<uint16_t>(static_cast<uint32_t>(word)); }

template <typename Body>
int32_t Guarded(int32_t failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

FRAMELINK_API int32_t FRAMELINK_CALL OpenTavix(const char* portName, int32_t bitRate,
                                               int32_t /*unused*/) {
  return Guarded(framelink::kNoHandle, [&] { return framelink::PortOpen(portName, bitRate); });
}

FRAMELINK_API int32_t FRAMELINK_CALL CloseTavix(int32_t handle) {
  return Guarded(0, [&] { return framelink::PortClose(handle); });
}

FRAMELINK_API int32_t FRAMELINK_CALL SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  return Guarded(FRAMELINK_IO_ERROR, [&] {
    framelink::PrepareSender();
    framelink::HandlePort port(handle);
    return framelink::SendFrame(port, payload, Count(length));
  });
}

FRAMELINK_API int32_t FRAMELINK_CALL GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  return Guarded(FRAMELINK_IO_ERROR, [&] {
    framelink::HandlePort port(handle);
    return framelink::ReceiveFrame(port, buffer, Count(maximum));
  });
}

FRAMELINK_API int32_t FRAMELINK_CALL SendGetPacket(int32_t handle, uint8_t* buffer,
                                                   int32_t requestLength, int32_t maximum,
                                                   int32_t attempts) {
  return Guarded(FRAMELINK_IO_ERROR, [&] {
    framelink::PrepareSender();
    framelink::HandlePort port(handle);
    return framelink::SendReceive(port, buffer, Count(requestLength), Count(maximum),
                                  Count(attempts));
  });
}

FRAMELINK_API int32_t FRAMELINK_CALL SyncTavix(int32_t handle, uint8_t* byte) {
  return Guarded(0, [&] {
    framelink::HandlePort port(handle);
    return framelink::Sync(port, byte);
  });
}

}  // extern "C"
