// The boards of a swap run, on an injected clock: when a board leaves and
// the next comes, which board the line holds, and what each board is.
#include <gtest/gtest.h>

#include "sim/sim.h"

namespace flashdesk::sim {
namespace {

constexpr int64_t kMs = 1'000'000;

const Config kDefaults;

Config Swaps(int count, uint32_t afterMs, int faultyBoard = 0) {
  Config config = kDefaults;
  config.deviceId = 0xFE;
  config.faults.dropReplyTo = 3;
  config.faults.eraseMs = 7;
  config.swap.count = count;
  config.swap.afterMs = afterMs;
  config.swap.awayMs = 50;
  config.swap.faultyBoard = faultyBoard;
  return config;
}

TEST(BoardLine, ABoardLeavesWhenItsApplicationStartsAndTheNextComesAfterTheGap) {
  BoardLine line(Swaps(2, 0), 0);
  EXPECT_EQ(line.Board(), 1);
  EXPECT_EQ(line.NextChange(), BoardLine::kNever);  // no time limit: it waits for the run
  line.ApplicationStarted(10 * kMs);
  EXPECT_EQ(line.NextChange(), 10 * kMs);
  EXPECT_EQ(line.Advance(9 * kMs), BoardLine::Change::None);
  EXPECT_EQ(line.Advance(10 * kMs), BoardLine::Change::Left);
  EXPECT_EQ(line.Board(), 0);
  EXPECT_EQ(line.NextChange(), 60 * kMs);
  EXPECT_EQ(line.Advance(59 * kMs), BoardLine::Change::None);
  EXPECT_EQ(line.Advance(60 * kMs), BoardLine::Change::Came);
  EXPECT_EQ(line.Board(), 2);
  line.ApplicationStarted(70 * kMs);
  EXPECT_EQ(line.Advance(70 * kMs), BoardLine::Change::Left);
  EXPECT_EQ(line.Advance(120 * kMs), BoardLine::Change::Came);
  // The last board stays, running or not.
  EXPECT_EQ(line.Board(), 3);
  line.ApplicationStarted(130 * kMs);
  EXPECT_EQ(line.NextChange(), BoardLine::kNever);
  EXPECT_EQ(line.Advance(1000 * kMs), BoardLine::Change::None);
}

TEST(BoardLine, WithATimeLimitABoardThatNeverStartsLeavesToo) {
  BoardLine line(Swaps(1, 200), 5 * kMs);
  EXPECT_EQ(line.NextChange(), 205 * kMs);
  EXPECT_EQ(line.Advance(205 * kMs), BoardLine::Change::Left);
  EXPECT_EQ(line.Advance(255 * kMs), BoardLine::Change::Came);
  EXPECT_EQ(line.Board(), 2);
  EXPECT_EQ(line.NextChange(), BoardLine::kNever);
  // Whichever comes first: the run before the limit.
  BoardLine early(Swaps(1, 200), 0);
  early.ApplicationStarted(30 * kMs);
  EXPECT_EQ(early.NextChange(), 30 * kMs);
}

// A board pulled off the line leaves at once, the last one too, and the
// next board comes after the gap.
TEST(BoardLine, APulledBoardLeavesAtOnce) {
  BoardLine line(Swaps(0, 0), 0);
  line.TakeOff(20 * kMs);
  EXPECT_EQ(line.NextChange(), 20 * kMs);
  EXPECT_EQ(line.Advance(20 * kMs), BoardLine::Change::Left);
  line.TakeOff(30 * kMs);  // nothing on the line to pull
  EXPECT_EQ(line.NextChange(), 70 * kMs);
  EXPECT_EQ(line.Advance(70 * kMs), BoardLine::Change::Came);
  EXPECT_EQ(line.Board(), 2);
}

TEST(BoardLine, EachBoardHasTheNextIdAndTheFaultsWhereTheyApply) {
  const BoardLine every(Swaps(3, 0), 0);
  const BoardLine second(Swaps(3, 0, 2), 0);
  for (int board = 1; board <= 3; ++board) {
    // The id wraps past 255 as the reply's byte does.
    EXPECT_EQ(every.BoardConfig(board).deviceId, static_cast<uint8_t>(0xFE + board - 1));
    EXPECT_EQ(every.BoardConfig(board).faults.dropReplyTo, 3);
    EXPECT_EQ(second.BoardConfig(board).faults.dropReplyTo, board == 2 ? 3 : 0) << board;
    EXPECT_EQ(second.BoardConfig(board).faults.eraseMs, 7u) << board;
  }
}

}  // namespace
}  // namespace flashdesk::sim
