/*
 * Holds what the dashboard shows: a tile for each port, the station's totals and the logged
 * attempts, all guarded by mutex_. The station's threads report changes; each real change raises
 * version_ and wakes the waiting readers, who then fetch the new status as JSON. The streams share
 * one cached text under cacheMutex_, which is taken before mutex_ and never after it. Once Close
 * is called, changes are ignored, but the state can still be read.
 */
#include "dashboard/station_view.h"

#include <cmath>

namespace flashdesk::dashboard {
namespace {

constexpr double kSecondsPerHour = 3600.0;
// Boards per hour are given once the station has run this long: a rate
// from the first seconds says nothing of the hour.
constexpr double kRateAfterSeconds = 60.0;

// A new TileState needs its row in the table below at the same position, as TileJson indexes it
// without a check.
struct StateWords {
  const char* code;  // the state as the API names it
  const char* text;  // the tile's word for it, large
};

// Indexed by TileState.
constexpr StateWords kStateWords[] = {
    {"waiting", "WAITING"},         {"flashing", "FLASHING"},
    {"passed", "PASSED"},           {"failed", "FAILED"},
    {"interrupted", "INTERRUPTED"}, {"adapterGone", "ADAPTER GONE"},
    {"ended", "STOPPED"},           {"waitingForDatabase", "WAITING FOR THE DATABASE"},
};

// What the operator is to do at a fixture in this state.
const char* Prompt(TileState state, bool takeOff) {
  // Passed and failed boards set takeOff, which outranks the state's own prompt.
  if (takeOff) return "Take the board off";
  switch (state) {
    case TileState::Waiting:
      return "Plug in the next board";
    case TileState::Flashing:
    case TileState::WaitingForDatabase:
      return "Leave the board on";
    case TileState::AdapterGone:
      return "Plug the fixture's adapter in again";
    default:
      return "";
  }
}

// Null tells "not known" from a real 0. The value is worked out even when it is dropped, so its
// expression must be harmless without data.
Json OrNull(bool has, double value) { return has ? Json(value) : Json(nullptr); }

double OneDecimal(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

// started_ calls clock_, so clock_ must be declared before it. The tiles are sized here once and
// never again, and the list of adapters may be shorter than that of ports.
StationView::StationView(StationFacts facts, Clock clock)
    : facts_(std::move(facts)), clock_(std::move(clock)), started_(clock_()) {
  tiles_.resize(facts_.ports.size());
  for (size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i].port = facts_.ports[i];
    if (i < facts_.adapters.size()) tiles_[i].adapter = facts_.adapters[i];
  }
}

// The caller holds mutex_. Waiters for a change and for the close share changed_, so all are woken
// and each tests its own condition.
void StationView::Changed() {
  ++version_;
  changed_.notify_all();
}

// Runs `change` under mutex_, so it must not call a method that locks again. When it returns
// false, no new version is made and no stream wakes. A bad index is ignored.
void StationView::ChangeTile(size_t index, const std::function<bool(Tile&)>& change) {
  std::lock_guard lock(mutex_);
  if (closed_ || index >= tiles_.size()) return;
  if (change(tiles_[index])) Changed();
}

void StationView::Waiting(size_t index) { Waiting(index, false); }

void StationView::Waiting(size_t index, bool adapterBack) {
  ChangeTile(index, [adapterBack](Tile& tile) {
    // A fixture that had a board keeps its last result's counts; the board's
    // own facts go with it. While its adapter is gone no board can come, so
    // the tile keeps saying that until the adapter is back.
    if (adapterBack || tile.state != TileState::AdapterGone) tile.state = TileState::Waiting;
    tile.takeOff = false;
    tile.operation.clear();
    // Here and below, -1 means no progress or no device id; TileJson writes it as null.
    tile.progress = -1;
    tile.serial.clear();
    tile.deviceId = -1;
    tile.failure.clear();
    return true;
  });
}

void StationView::BoardFound(size_t index, int board, int attempt) {
  ChangeTile(index, [&](Tile& tile) {
    tile.state = TileState::Flashing;
    tile.takeOff = false;
    tile.board = board;
    tile.attempt = attempt;
    tile.operation.clear();
    tile.progress = -1;
    tile.failure.clear();
    // Only a first attempt clears these, so a serial must be reported after attempt 1 begins. A
    // retry of the same board keeps them.
    if (attempt <= 1) {
      tile.serial.clear();
      tile.deviceId = -1;
    }
    return true;
  });
}

void StationView::Operation(size_t index, const std::string& caption) {
  ChangeTile(index, [&](Tile& tile) {
    // A repeated caption must not throw away the progress already shown.
    if (tile.operation == caption) return false;
    tile.operation = caption;
    tile.progress = -1;
    return true;
  });
}

void StationView::Progress(size_t index, int percent) {
  ChangeTile(index, [&](Tile& tile) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // However many values arrive, progress rising from 0 to 100 makes at most 101 versions.
    if (tile.progress == percent) return false;
    tile.progress = percent;
    return true;
  });
}

void StationView::DeviceFound(size_t index, int64_t deviceId) {
  ChangeTile(index, [&](Tile& tile) {
    tile.deviceId = deviceId;
    return true;
  });
}

void StationView::SerialTaken(size_t index, const std::string& serial, uint64_t number) {
  std::lock_guard lock(mutex_);
  if (closed_ || index >= tiles_.size()) return;
  tiles_[index].serial = serial;
  // Fixtures may report out of order: 1005 followed by 1004 leaves 1005.
  if (!lastTaken_ || number > *lastTaken_) lastTaken_ = number;
  Changed();
}

// The tile's counts and the station's change under one lock, so no status shows one without the
// other.
void StationView::BoardEnded(size_t index, BoardResult result, const std::string& failure) {
  std::lock_guard lock(mutex_);
  if (closed_ || index >= tiles_.size()) return;
  Tile& tile = tiles_[index];
  tile.operation.clear();
  tile.progress = -1;
  tile.failure = failure;
  switch (result) {
    case BoardResult::Passed:
      tile.state = TileState::Passed;
      tile.takeOff = true;
      ++tile.passed;
      ++passed_;
      break;
    case BoardResult::Failed:
      tile.state = TileState::Failed;
      tile.takeOff = true;
      ++tile.failed;
      ++failed_;
      break;
    // An interrupted board counts as neither passed nor failed, so it leaves the yield alone, and
    // nobody is asked to take it off.
    case BoardResult::Interrupted:
      tile.state = TileState::Interrupted;
      tile.takeOff = false;
      ++interrupted_;
      break;
  }
  Changed();
}

void StationView::WaitingForDatabase(size_t index, const std::string& why) {
  ChangeTile(index, [&](Tile& tile) {
    tile.state = TileState::WaitingForDatabase;
    // The failure text carries the reason for the wait until DatabaseBack clears it.
    tile.failure = why;
    tile.progress = -1;
    return true;
  });
}

void StationView::DatabaseBack(size_t index) {
  ChangeTile(index, [](Tile& tile) {
    // A tile that has moved on meanwhile, say to AdapterGone, keeps its new state.
    if (tile.state != TileState::WaitingForDatabase) return false;
    tile.state = TileState::Flashing;
    tile.failure.clear();
    return true;
  });
}

void StationView::RowsWaiting(bool waiting, size_t queued, const std::string& why) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  rowsWaiting_ = waiting;
  rowsQueued_ = queued;
  rowsWhy_ = waiting ? why : "";
  Changed();
}

void StationView::AdapterGone(size_t index) {
  ChangeTile(index, [](Tile& tile) {
    tile.state = TileState::AdapterGone;
    tile.takeOff = false;
    tile.operation.clear();
    tile.progress = -1;
    return true;
  });
}

// The true lets the tile leave AdapterGone, which a plain Waiting does not.
void StationView::AdapterBack(size_t index) { Waiting(index, true); }

void StationView::PortEnded(size_t index) {
  ChangeTile(index, [](Tile& tile) {
    tile.state = TileState::Ended;
    tile.takeOff = false;
    tile.operation.clear();
    tile.progress = -1;
    return true;
  });
}

void StationView::AttemptLogged(std::string line) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Parsed before the line is moved away below, and without exceptions. recent_ is newest first
  // for the status; attempts_ keeps the raw lines, oldest first, for AttemptsFrom.
  recent_.push_front(Json::parse(line, nullptr, false));
  if (recent_.size() > kRecentAttempts) recent_.pop_back();
  attempts_.push_back(std::move(line));
  if (attempts_.size() > kAttemptsKept) {
    attempts_.pop_front();
    // Counts the dropped lines, so a line keeps its number and attempts_[0] is always number
    // firstAttempt_.
    ++firstAttempt_;
  }
  Changed();
}

void StationView::Ready(const std::string& sha256) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  facts_.sha256 = sha256;
  Changed();
}

void StationView::Stopping(const std::string& why) {
  std::lock_guard lock(mutex_);
  // The same text again wakes nobody; a different one replaces the first.
  if (closed_ || (stopping_ && stoppingText_ == why)) return;
  stopping_ = true;
  stoppingText_ = why;
  Changed();
}

void StationView::Ended() {
  std::lock_guard lock(mutex_);
  if (closed_ || ended_) return;
  ended_ = true;
  Changed();
}

// The caller holds mutex_. While flashing, the detail joins caption and retry, as in "Verify
// (attempt 2)"; a first attempt shows the caption alone.
Json StationView::TileJson(const Tile& tile) const {
  const StateWords& words = kStateWords[static_cast<int>(tile.state)];
  std::string detail;
  if (tile.state == TileState::Flashing) {
    detail = tile.operation;
    if (tile.attempt > 1) {
      if (!detail.empty()) detail += ' ';
      detail += "(attempt ";
      detail += std::to_string(tile.attempt);
      detail += ')';
    }
  } else if (tile.state == TileState::Failed || tile.state == TileState::Interrupted ||
             tile.state == TileState::WaitingForDatabase) {
    detail = tile.failure;
  }
  Json json = {{"port", tile.port},
               {"adapter", tile.adapter},
               {"state", words.code},
               {"text", words.text},
               {"detail", detail},
               {"prompt", Prompt(tile.state, tile.takeOff)},
               {"operation", tile.operation},
               {"progress", tile.progress < 0 ? Json(nullptr) : Json(tile.progress)},
               {"board", tile.board},
               {"attempt", tile.attempt},
               {"serial", tile.serial},
               {"deviceId", tile.deviceId < 0 ? Json(nullptr) : Json(tile.deviceId)},
               {"failure", tile.failure},
               {"passed", tile.passed},
               {"failed", tile.failed}};
  return json;
}

// The caller holds mutex_. With 9 passed, 1 failed and 1800 seconds run, boards is 10, yield 90
// and boardsPerHour 20.
Json StationView::TotalsJson() const {
  const int boards = passed_ + failed_;
  const double seconds = std::chrono::duration<double>(clock_() - started_).count();
  const double hours = seconds / kSecondsPerHour;
  Json serialsLeft = nullptr;
  if (facts_.lastSerial) {
    // Before the first board the count is not known: the counter holds the
    // next number, which only the first board's taking tells.
    if (lastTaken_) {
      // Last serial 1000 and highest taken 990 leave 10. The comparison comes first, as a number
      // past the last would take the subtraction below zero.
      serialsLeft = *lastTaken_ >= *facts_.lastSerial ? 0 : *facts_.lastSerial - *lastTaken_;
    }
  }
  return {{"passed", passed_},
          {"failed", failed_},
          {"interrupted", interrupted_},
          {"boards", boards},
          {"yield", OrNull(boards > 0, OneDecimal(100.0 * passed_ / std::max(boards, 1)))},
          {"boardsPerHour",
           OrNull(boards > 0 && seconds >= kRateAfterSeconds, OneDecimal(boards / hours))},
          {"serialsLeft", serialsLeft}};
}

Json StationView::Status() const {
  // One lock covers the whole status, so the version belongs to exactly the state written beside
  // it.
  std::lock_guard lock(mutex_);
  // Ended outranks stopping, since stopping_ is never reset.
  const char* state = ended_ ? "ended" : stopping_ ? "stopping" : "running";
  const std::string text = ended_ ? "Station ended" : stopping_ ? stoppingText_ : "Running";
  Json tiles = Json::array();
  for (const Tile& tile : tiles_) tiles.push_back(TileJson(tile));
  Json recent = Json::array();
  for (const Json& attempt : recent_) recent.push_back(attempt);
  return {
      {"station",
       {{"state", state},
        {"text", text},
        {"image", facts_.image},
        {"sha256", facts_.sha256},
        {"toolVersion", facts_.toolVersion},
        {"seconds", OneDecimal(std::chrono::duration<double>(clock_() - started_).count())}}},
      {"totals", TotalsJson()},
      {"database", {{"rowsWaiting", rowsWaiting_}, {"rowsQueued", rowsQueued_}, {"why", rowsWhy_}}},
      {"fixtures", tiles},
      {"attempts", recent},
      {"version", version_}};
}

std::string StationView::StatusText() const {
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
  return Status().dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Streams at the same version share one serialization. The running seconds raise no version, so a
// cached text keeps the seconds of the moment it was built.
std::string StationView::StreamedStatusText(uint64_t& version) const {
  std::lock_guard cache(cacheMutex_);
  if (Version() != cachedVersion_) {
    const Json status = Status();
    // Taken from the status itself: if version 7 becomes 8 between the check and Status(), the
    // text is cached as 8.
    cachedVersion_ = status["version"].get<uint64_t>();
    cachedText_ = status.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  version = cachedVersion_;
  return cachedText_;
}

uint64_t StationView::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool StationView::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a change made since the caller read `seen` is not
  // missed. False means the time ran out.
  return changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != seen; });
}

bool StationView::WaitForClose(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Ordinary changes wake this too, but it sleeps on until the close or the end of the same
  // timeout.
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

// Raises no version, so a waiter woken by it finds the old one and has to ask Closed().
void StationView::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StationView::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::string> StationView::AttemptsFrom(uint64_t first, size_t most,
                                                   uint64_t& next) const {
  std::lock_guard lock(mutex_);
  if (first < firstAttempt_) first = firstAttempt_;
  std::vector<std::string> lines;
  const uint64_t end = firstAttempt_ + attempts_.size();
  for (uint64_t i = first; i < end && lines.size() < most; ++i) {
    lines.push_back(attempts_[static_cast<size_t>(i - firstAttempt_)]);
  }
  next = first + lines.size();
  return lines;
}

uint64_t StationView::AttemptCount() const {
  std::lock_guard lock(mutex_);
  // Includes the dropped lines, so it is also the number the next line will get.
  return firstAttempt_ + attempts_.size();
}

}  // namespace flashdesk::dashboard
