#include "client/settling_link.h"

#include "link/framelink.h"
#include "link/ports.h"

namespace flashdesk {
namespace {

// The link's wait for a byte that has not yet come.
constexpr int kReadTimeoutMs = 5;
constexpr uint32_t kSettleStepMs = 1;
// Bytes that never stop coming (noise) must not hold a poll for ever.
constexpr uint32_t kLongestSettleMs = 1000;

}  // namespace

int32_t SettlingLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  if (holdBackMs_ == 0 || handle <= 0) return ForwardingLink::GetPacket(handle, buffer, maximum);
  if (!ports::WaitForInput(handle, kReadTimeoutMs)) return FRAMELINK_TIMEOUT;
  const uint32_t start = clock_.TickCount();
  uint32_t lastChange = start;
  int64_t waiting = ports::InputWaiting(handle);
  while (waiting >= 0) {
    clock_.Sleep(kSettleStepMs);
    const uint32_t now = clock_.TickCount();
    const int64_t count = ports::InputWaiting(handle);
    if (count != waiting) {
      waiting = count;
      lastChange = now;
    } else if (TicksSince(lastChange, now) > holdBackMs_) {
      break;
    }
    if (TicksSince(start, now) >= kLongestSettleMs) break;
  }
  return ForwardingLink::GetPacket(handle, buffer, maximum);
}

}  // namespace flashdesk
