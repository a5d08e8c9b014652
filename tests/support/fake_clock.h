// A clock whose tick counter moves only when the code under test sleeps or
// the test advances it; it starts wherever the test wants, also just before
// the counter wraps.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace flashdesk::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start = 1000) : now(start) {}
  uint32_t TickCount() override {
    ++readings;
    now += advancePerReading;
    return now;
  }
  void Sleep(uint32_t milliseconds) override {
    now += milliseconds;
    slept += milliseconds;
    ++sleeps;
  }

  uint32_t now;
  // Added at each reading, so a busy wait ends even without sleeping.
  uint32_t advancePerReading = 0;
  uint64_t slept = 0;
  uint64_t sleeps = 0;
  uint64_t readings = 0;
};

}  // namespace flashdesk::testing
