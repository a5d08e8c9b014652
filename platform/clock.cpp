/*
 * Provides the one shared real clock, made on first use.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace flashdesk {
namespace {

class MonotonicClock final : public Clock {
 public:
  uint32_t TickCount() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so the count returns to 0 after 4294967295 ms, about 49.7 days.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace flashdesk
