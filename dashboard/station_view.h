// What the dashboard shows of a running station: one tile per fixture, the
// station's facts and totals, and the attempts of the run. The station's
// observer changes it from the port threads, in a few steps under a mutex
// and never waiting on a reader; the server's threads read it as JSON and
// wait for its next change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace flashdesk::dashboard {

using Json = nlohmann::ordered_json;

// A fixture's state, as its tile shows it in words, colour and shape.
enum class TileState {
  Waiting,
  Flashing,
  Passed,
  Failed,
  Interrupted,
  AdapterGone,
  Ended,
  WaitingForDatabase,  // the board waits for a serial number from the plant database
};

// How a board ended on its fixture.
enum class BoardResult { Passed, Failed, Interrupted };

struct StationFacts {
  std::string image;  // the image file as the station was given it
  std::string sha256;
  std::string toolVersion;
  std::vector<std::string> ports;
  std::vector<std::string> adapters;  // maker and product by port, empty where unknown
  // The last serial number the station may give, where one is set.
  std::optional<uint64_t> lastSerial;
};

class StationView {
 public:
  // The last attempts the status carries; /api/attempts has them all.
  static constexpr size_t kRecentAttempts = 10;
  // The attempts kept for /api/attempts: at one board a minute, over two
  // months of a station never stopped. Past that the oldest are let go.
  static constexpr size_t kAttemptsKept = 100'000;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit StationView(StationFacts facts, Clock clock = std::chrono::steady_clock::now);

  // The fixture at `index` (in the order of the station's ports).
  void Waiting(size_t index);
  void BoardFound(size_t index, int board, int attempt);
  // What the board is doing, in the words the windows show for it
  // ("Erasing", "Programming").
  void Operation(size_t index, const std::string& caption);
  // Percent of the operation; a change of less than a percent changes
  // nothing.
  void Progress(size_t index, int percent);
  void DeviceFound(size_t index, int64_t deviceId);
  void SerialTaken(size_t index, const std::string& serial, uint64_t number);
  // The board's last attempt ended: the totals count it.
  void BoardEnded(size_t index, BoardResult result, const std::string& failure);
  // The board cannot get its serial number from the plant database now
  // (`why`): it is not written, and waits; DatabaseBack when it has one.
  void WaitingForDatabase(size_t index, const std::string& why);
  void DatabaseBack(size_t index);
  void AdapterGone(size_t index);
  void AdapterBack(size_t index);
  void PortEnded(size_t index);

  // The plant database takes the attempts' rows no more (`queued` wait in
  // the log, `why`), or again.
  void RowsWaiting(bool waiting, size_t queued, const std::string& why);

  // One attempt as the production log has it: one line of JSON.
  void AttemptLogged(std::string line);

  // The station is ready: every port open, the image's fingerprint known.
  void Ready(const std::string& sha256);
  // The station stops before the next boards; `why` in the operator's words.
  void Stopping(const std::string& why = kFinishing);
  void Ended();

  static constexpr const char* kFinishing = "Stopping: the boards in progress finish";

  // The whole state as /api/status and the event stream give it.
  Json Status() const;
  std::string StatusText() const;
  // The same as the event streams send it: made once for each version
  // however many streams read it; `version` gets the version it shows.
  std::string StreamedStatusText(uint64_t& version) const;

  // Changes so far; a reader keeps the one it last saw.
  uint64_t Version() const;
  // Waits until the version differs from `seen`, the view is closed, or
  // `timeout` has passed; true when there is something new.
  bool WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Waits until the view is closed or `timeout` has passed; true if closed.
  bool WaitForClose(std::chrono::milliseconds timeout) const;
  // The readers stop waiting and end; the view changes no more.
  void Close();
  bool Closed() const;

  // The attempts numbered `first` onwards (numbered from 0 in the order they
  // came), at most `most` of them; `next` gets the number after the last
  // one given. Attempts let go of are skipped.
  std::vector<std::string> AttemptsFrom(uint64_t first, size_t most, uint64_t& next) const;
  uint64_t AttemptCount() const;

 private:
  struct Tile {
    std::string port;
    std::string adapter;
    TileState state = TileState::Waiting;
    std::string operation;
    int progress = -1;
    int board = 0;
    int attempt = 0;
    std::string serial;
    int64_t deviceId = -1;
    std::string failure;
    bool takeOff = false;
    int passed = 0;
    int failed = 0;
  };

  void Waiting(size_t index, bool adapterBack);
  // Runs `change` on the tile under the mutex and tells the readers when
  // it returns true (something a reader sees has changed).
  void ChangeTile(size_t index, const std::function<bool(Tile&)>& change);
  void Changed();  // with the mutex held
  Json TileJson(const Tile& tile) const;
  Json TotalsJson() const;

  StationFacts facts_;  // its sha256 set once ready
  const Clock clock_;
  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Tile> tiles_;
  uint64_t version_ = 1;
  bool closed_ = false;
  bool stopping_ = false;
  std::string stoppingText_;
  bool rowsWaiting_ = false;
  size_t rowsQueued_ = 0;
  std::string rowsWhy_;
  bool ended_ = false;
  int passed_ = 0;
  int failed_ = 0;
  int interrupted_ = 0;
  std::optional<uint64_t> lastTaken_;
  std::deque<Json> recent_;  // the newest first
  std::deque<std::string> attempts_;
  uint64_t firstAttempt_ = 0;  // the number of attempts_.front()
  mutable std::mutex cacheMutex_;
  mutable uint64_t cachedVersion_ = 0;
  mutable std::string cachedText_;
};

}  // namespace flashdesk::dashboard
