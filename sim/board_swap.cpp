// The boards of a swap run on one line: a board leaves once its application
// starts or a set time after it came, whichever is first (a board that never
// starts is taken off too), the line stays silent for the gap, and the next
// board comes, blank, with the next device id.
#include <algorithm>

#include "sim/sim.h"

namespace flashdesk::sim {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

}  // namespace

BoardLine::BoardLine(const Config& config, int64_t now) : config_(config) {
  if (config_.swap.count > 0 && config_.swap.afterMs > 0) {
    leaveAt_ = now + int64_t{config_.swap.afterMs} * kNsPerMs;
  }
}

Config BoardLine::BoardConfig(int board) const {
  Config config = config_;
  config.deviceId = static_cast<uint8_t>(config_.deviceId + board - 1);
  const int faulty = config_.swap.faultyBoard;
  if (faulty != 0 && faulty != board) {
    // The erase time is how the board behaves, not a fault.
    Faults clean;
    clean.eraseMs = config_.faults.eraseMs;
    config.faults = clean;
  }
  return config;
}

void BoardLine::ApplicationStarted(int64_t now) {
  if (present_ && board_ <= config_.swap.count) leaveAt_ = std::min(leaveAt_, now);
}

void BoardLine::TakeOff(int64_t now) {
  if (present_) leaveAt_ = std::min(leaveAt_, now);
}

int64_t BoardLine::NextChange() const { return present_ ? leaveAt_ : comeAt_; }

BoardLine::Change BoardLine::Advance(int64_t now) {
  if (present_ && now >= leaveAt_) {
    present_ = false;
    leaveAt_ = kNever;
    comeAt_ = now + int64_t{config_.swap.awayMs} * kNsPerMs;
    return Change::Left;
  }
  if (!present_ && now >= comeAt_) {
    present_ = true;
    ++board_;
    comeAt_ = kNever;
    if (board_ <= config_.swap.count && config_.swap.afterMs > 0) {
      leaveAt_ = now + int64_t{config_.swap.afterMs} * kNsPerMs;
    }
    return Change::Came;
  }
  return Change::None;
}

}  // namespace flashdesk::sim
