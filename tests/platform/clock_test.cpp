/*
 * Checks tick differences on fixed values, then on the system clock around a real sleep.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace flashdesk {
namespace {

TEST(Clock, ElapsedTimeSurvivesTheCounterWrap) {
  // 256 ticks up to the wrap plus 0x2C = 44 after it make 300.
  EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x0000002Cu), 300u);
  EXPECT_EQ(TicksSince(1000u, 1300u), 300u);
  EXPECT_EQ(TicksSince(5u, 5u), 0u);
}

TEST(Clock, SystemClockMovesForwardAcrossASleep) {
  Clock& clock = SystemClock();
  const uint32_t start = clock.TickCount();
  clock.Sleep(20);
  EXPECT_GE(TicksSince(start, clock.TickCount()), 15u);
}

}  // namespace
}  // namespace flashdesk
