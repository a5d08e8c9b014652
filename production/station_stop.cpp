#include "production/station_stop.h"

namespace flashdesk {

// The station's stop runs under the mutex, so that Disconnect cannot return
// while it is still being carried out.
void StationStop::Request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (stop_) stop_();
}

void StationStop::Connect(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  stop_ = std::move(stop);
  if (requested_) stop_();
}

void StationStop::Disconnect() {
  std::lock_guard lock(mutex_);
  stop_ = nullptr;
}

}  // namespace flashdesk
