#include "production/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "client/gated_link.h"
#include "client/image_blocks.h"
#include "client/read_block.h"
#include "client/trace_link.h"
#include "link/framelink.h"
#include "link/ports.h"
#include "platform/clock.h"
#include "platform/host_name.h"
#include "platform/port_thread.h"
#include "platform/stop_requests.h"
#include "platform/system_error.h"
#include "platform/timestamp.h"
#include "production/attempt_id.h"
#include "production/plant_station.h"
#include "production/production_log.h"
#include "production/serial_source.h"
#include "production/sha256.h"
#include "session/connect.h"
#include "session/device_job.h"
#include "session/exit_status.h"
#include "session/port_name.h"
#include "session/status_texts.h"

namespace flashdesk {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The pace of the synchronisation polls while a fixture waits for a board to
// come or to go: one byte and at most one 5 ms read ten times a second.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// The removal time: a board counts as taken off once the line has stayed
// silent this long (three polls and more unanswered), so one answer lost on
// the line does not pass for a new board.
constexpr auto kRemovalTime = std::chrono::milliseconds(300);
// How often a board that waits for a serial number asks the plant database
// again while it cannot be reached.
constexpr auto kDatabaseRetryInterval = std::chrono::milliseconds(1000);
// An interrupted port's link: the fixture still closes its port through it,
// and a version request goes unanswered as on a silent line.
constexpr ShutAnswers kInterruptedAnswers{.sendGetPacket = FRAMELINK_NO_REPLY,
                                          .closeReachesLink = true};

// Each event to every observer, in the order they were given.
class Observers {
 public:
  explicit Observers(const std::vector<StationObserver*>& list) : list_(list) {}

  template <typename Event>
  void operator()(const Event& event) const {
    for (StationObserver* observer : list_) event(*observer);
  }

 private:
  const std::vector<StationObserver*>& list_;
};

// The window operations of one attempt, told to the observers as the
// procedures make them. What the procedures read back (the panel texts, the
// progress maximum, the Connect button) is kept here, fresh for each
// attempt. Message boxes are answered without asking: the station's command
// is itself the confirmation.
class AttemptWindow final : public JobWindow {
 public:
  AttemptWindow(const Observers& tell, const FixtureRef& fixture)
      : tell_(tell), fixture_(fixture) {}

  void SetPanelText(int panel, const std::string& text) override {
    if (panel >= 1 && panel <= kPanels) panels_[panel] = text;
    tell_([&](StationObserver& o) { o.PanelText(fixture_, panel, text); });
  }
  std::string PanelText(int panel) const override {
    return panel >= 1 && panel <= kPanels ? panels_[panel] : std::string();
  }
  void SetOperationCaption(const std::string& text) override {
    tell_([&](StationObserver& o) { o.OperationCaption(fixture_, text); });
  }
  void SetProgressMaximum(float maximum) override {
    progressMaximum_ = maximum;
    tell_([&](StationObserver& o) { o.ProgressMaximum(fixture_, maximum); });
  }
  float ProgressMaximum() const override { return progressMaximum_; }
  void SetProgressValue(float value) override {
    tell_([&](StationObserver& o) { o.ProgressValue(fixture_, value); });
  }
  void ProcessPendingEvents() override {}
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override {
    const int answer = UnattendedAnswer(buttons);
    tell_([&](StationObserver& o) { o.Message(fixture_, prompt, buttons, title, answer); });
    return answer;
  }
  void SetPointer(Pointer) override {}
  void SetConnectPressed(bool pressed) override { connectPressed_ = pressed; }
  bool ConnectPressed() const override { return connectPressed_; }
  void SetControlStates(int32_t) override {}

  void Say(const std::string& text) override {
    tell_([&](StationObserver& o) { o.JobLine(fixture_, text); });
  }
  void BeginProgress(int bytesPerUnit) override {
    tell_([&](StationObserver& o) { o.ProgressBegun(fixture_, bytesPerUnit); });
  }
  void EndProgress() override {
    tell_([&](StationObserver& o) { o.ProgressEnded(fixture_); });
  }

 private:
  static constexpr int kPanels = 5;

  const Observers& tell_;
  const FixtureRef& fixture_;
  std::string panels_[kPanels + 1];
  float progressMaximum_ = 100.0f;
  bool connectPressed_ = false;
};

// What every fixture shares: the configuration, the image's fingerprint, the
// serial counter, the log, and the reasons to stop.
struct Station {
  Station(const StationConfig& config, const std::vector<StationObserver*>& observers)
      : config(config),
        tell(observers),
        sha256(Sha256Hex(config.image.ProgramImage.data(),
                         static_cast<size_t>(ImageLength(config.image)))) {}

  // The refusals before anything is sent: kExitOk when the station can
  // start, else the exit status, with the reason in `why`.
  int Prepare(std::string& why) {
    if (config.serial) {
      why = CheckSerialField(*config.serial, config.image);
      if (!why.empty()) return kExitUsage;
    }
    if (!config.database.empty()) {
      if (config.logPath.empty()) {
        why = "a plant database needs a production log: its rows wait there";
        return kExitUsage;
      }
      PlantStationConfig plantConfig;
      plantConfig.connection = config.database;
      plantConfig.product = config.product;
      const bool takesNumbers = config.serial && NumbersFromDatabase();
      plantConfig.takesNumbers = takesNumbers;
      plantConfig.lastSerial =
          config.serial ? std::min(config.lastSerial, LargestSerial(*config.serial)) : 0;
      plantConfig.host = HostName();
      plantConfig.station = config.stationName.empty() ? plantConfig.host : config.stationName;
      plantConfig.logPath = config.logPath;
      plantConfig.onRecords = [this](const RecordQueue::State& state) {
        tell([&](StationObserver& o) { o.RowsWaiting(state.waiting, state.queued, state.why); });
      };
      plant = std::make_unique<PlantStation>(std::move(plantConfig));
      // Numbers from the database are checked with their source below.
      if (!takesNumbers) {
        why = plant->Prepare();
        if (!why.empty()) return kExitDatabase;
      }
    }
    if (config.serial) {
      const uint64_t last = std::min(config.lastSerial, LargestSerial(*config.serial));
      if (!config.serialListPath.empty()) {
        serials = ListFileSerials(config.serialListPath, *config.serial);
      } else if (!config.counterPath.empty()) {
        const bool field = last == LargestSerial(*config.serial);
        serials =
            CounterFileSerials(config.counterPath, last,
                               field ? "the field holds" : "the station's last serial number");
      } else if (plant) {
        serials = DatabaseSerials(*plant, *config.serial);
      } else {
        why = "serial numbers need a counter file, a list file or a plant database";
        return kExitUsage;
      }
      int exitCode = kExitOk;
      why = serials->Check(exitCode);
      if (!why.empty()) return exitCode;
    }
    if (!config.logPath.empty()) {
      log.emplace();
      why = log->Open(config.logPath);
      if (!why.empty()) return kExitFileError;
    }
    return kExitOk;
  }

  // Told before it takes effect, so that the operator hears of the request
  // before of the boards it ends. After a stop from elsewhere the first
  // Ctrl-C is the operator's second request: it interrupts.
  void OnStopRequest(StopStage stage) {
    if (stage == StopStage::Finishing && stoppedFromElsewhere) stage = StopStage::Interrupting;
    tell([&](StationObserver& o) { o.StopRequested(stage); });
    if (stage == StopStage::Interrupting) interruption.Shut();
    finishing = true;
    WakeFixtures();
  }

  // A stop from elsewhere (StationStop): as the first Ctrl-C, once.
  void OnStopFromElsewhere() {
    if (finishing || stoppedFromElsewhere.exchange(true)) return;
    tell([&](StationObserver& o) { o.StopRequested(StopStage::Finishing); });
    finishing = true;
    WakeFixtures();
  }

  // Stops every fixture before its next board, for a reason that is the
  // station's, not the board's.
  void Halt(const std::string& why, int exitCode) {
    {
      std::lock_guard lock(haltMutex);
      if (haltExitCode == kExitOk) {
        haltExitCode = exitCode;
        tell([&](StationObserver& o) { o.Halted(why, exitCode); });
      }
    }
    finishing = true;
    WakeFixtures();
  }

  // Wakes the fixtures that pause between polls. Taking the mutex first
  // means a fixture between its test of `finishing` and its wait cannot
  // miss it.
  void WakeFixtures() {
    { std::lock_guard lock(wakeMutex); }
    wake.notify_all();
  }

  int HaltExitCode() {
    std::lock_guard lock(haltMutex);
    return haltExitCode;
  }

  // Sleeps one poll interval (or `interval`), or less when the station is
  // told to stop.
  void Pause(std::chrono::milliseconds interval = kPollInterval) {
    std::unique_lock lock(wakeMutex);
    wake.wait_for(lock, interval, [&] { return finishing.load(); });
  }

  bool NumbersFromDatabase() const {
    return config.counterPath.empty() && config.serialListPath.empty();
  }

  // The same for a board in progress, whose retries go on when the station
  // finishes: less only when the boards in progress are interrupted.
  void PauseUnlessInterrupted() {
    std::unique_lock lock(wakeMutex);
    wake.wait_for(lock, kPollInterval, [&] { return interruption.IsShut(); });
  }

  // The attempt goes into the log, flushed, before anyone hears of it or the
  // fixture goes on: the log is the plant's record of every board. One
  // attempt at a time, so that the observers hear the attempts of all the
  // fixtures in the log's order (the dashboard's list is the log's lines).
  void Record(const FixtureRef& fixture, const AttemptRecord& record) {
    std::lock_guard lock(recordMutex);
    if (log) {
      const std::string line = AttemptLine(record);
      std::string failure;
      bool reopened = false;
      if (!log->Append(line, failure, &reopened)) {
        tell([&](StationObserver& o) { o.LogLineLost(fixture, line, failure); });
        Halt(failure, kExitFileError);
      } else {
        if (reopened) tell([&](StationObserver& o) { o.LogReopened(log->Path()); });
        if (plant) plant->Records().Wake();  // the line is on disk: it may go to the database
      }
    }
    tell([&](StationObserver& o) { o.AttemptEnded(fixture, record); });
  }

  const StationConfig& config;
  const Observers tell;
  const std::string sha256;
  std::unique_ptr<PlantStation> plant;
  std::unique_ptr<SerialSource> serials;
  std::optional<ProductionLog> log;
  std::atomic<bool> finishing{false};
  std::atomic<bool> stoppedFromElsewhere{false};
  // Shut by a second stop request: the boards in progress reach their ports
  // no more and end on their own failure paths at once.
  Gate interruption;
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::mutex haltMutex;
  std::mutex recordMutex;
  int haltExitCode = kExitOk;
};

// How a board's turn on its fixture ended: still on the line, or taken off
// while it was flashed (the line fell silent, or another board answers in
// its place, which is then the fixture's next board).
enum class BoardEnd { kOnLine, kTakenOff, kReplaced };

// What a fixture heard while it listened for its board.
enum class Heard { kAnswer, kSilence, kStopped };

// A board whose erase went unanswered may be erasing still, and it says
// nothing while it does: it is given as long again as its attempt waited for
// it before that silence counts as its removal.
SteadyClock::duration BusyAllowance(const JobOutcome& result) {
  if (result.report.failure != Failure::kEraseUnanswered) return {};
  return std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(result.seconds));
}

std::string SilenceText(SteadyClock::duration silent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(silent).count());
  return text;
}

// One fixture: its port, its copy of the image, its boards.
class Fixture {
 public:
  Fixture(Station& station, int index, Link& link, const SettingsFile& settings)
      : station_(station),
        config_(station.config),
        settings_(settings),
        ref_{index, station.config.ports[static_cast<size_t>(index)]},
        link_(link, station.interruption, kInterruptedAnswers),
        clock_(SystemClock(), station.interruption),
        image_(config_.image) {}

  // Opens the port for the whole run. Empty text, or why it did not open.
  std::string Open() {
    if (OpenPort()) return "";
    return "cannot open " + ref_.port + ": " +
           ports::DiagnoseOpenFailure(PortToOpen(settings_, ref_.port)).text;
  }

  // A board taken off counts as one of the fixture's boards; when another
  // board answered in its place, that one is the next, without a wait.
  BoardTally Run() {
    RaisePortThread();
    const int limit = config_.boards;
    bool nextOnLine = false;
    while (!station_.finishing && (limit == 0 || boards_ < limit)) {
      if (!nextOnLine && !WaitForBoard()) break;
      ++boards_;
      station_.tell([&](StationObserver& o) { o.BoardFound(ref_, boards_); });
      BoardEnd end = FlashBoard();
      if (end == BoardEnd::kOnLine && (limit == 0 || boards_ < limit)) end = WaitUntilGone();
      if (end != BoardEnd::kOnLine) {
        station_.tell([&](StationObserver& o) { o.BoardGone(ref_, boards_); });
      }
      nextOnLine = end == BoardEnd::kReplaced;
    }
    if (handle_ > 0) link_.CloseTavix(handle_);
    handle_ = 0;
    station_.tell([&](StationObserver& o) { o.FixtureEnded(ref_, tally_); });
    return tally_;
  }

 private:
  Link& Traced() { return trace_ ? static_cast<Link&>(*trace_) : link_; }

  bool OpenPort() {
    if (handle_ > 0) return true;
    const std::string path = PortToOpen(settings_, ref_.port);
    handle_ = link_.OpenTavix(path.c_str(), config_.bitRate, kOpenUnusedArgument);
    if (handle_ <= 0) return false;
    // Asked at every open: after a pull the port may come back on another
    // adapter, or the adapter on another port.
    const auto adapter = ports::AdapterOf(ports::ListPorts(), path);
    adapter_ = adapter ? adapter->serialNumber : "";
    return true;
  }

  // One synchronisation byte: true when the board answered. A port that
  // failed (an adapter pulled out) is closed and opened again at the next
  // poll. A sync try has no error result (a failed write or read brings
  // nothing, as a silent line does), so the system is asked whether the
  // port is gone after every unanswered one.
  bool Answers() {
    if (!OpenPort()) {
      NoteAdapter(false);
      return false;
    }
    NoteAdapter(true);
    uint8_t answer = 0;
    if (Traced().SyncTavix(handle_, &answer) > 0) return true;
    if (ports::LostPortError(handle_, LastSystemError())) {
      link_.CloseTavix(handle_);
      handle_ = 0;
    }
    return false;
  }

  // The observers hear of a port that cannot be opened when the open fails,
  // not when a call on it failed: a port that opens again at once (a line
  // that hung up) was never gone.
  void NoteAdapter(bool present) {
    if (present == adapterPresent_) return;
    adapterPresent_ = present;
    if (present) {
      station_.tell([&](StationObserver& o) { o.AdapterBack(ref_); });
      return;
    }
    const std::string why = ports::DiagnoseOpenFailure(PortToOpen(settings_, ref_.port)).text;
    station_.tell([&](StationObserver& o) { o.AdapterGone(ref_, why); });
  }

  bool WaitForBoard() {
    station_.tell([&](StationObserver& o) { o.FixtureWaiting(ref_); });
    while (!station_.finishing) {
      if (Answers()) return true;
      station_.Pause();
    }
    return false;
  }

  bool Stopped(bool finishStops) const {
    return station_.interruption.IsShut() || (finishStops && station_.finishing);
  }

  // Polls the board until it answers (`silent`: how long it had not) or the
  // line has been silent for `removal`. The first stop request ends it when
  // `finishStops`, the second one always.
  Heard Listen(SteadyClock::duration removal, SteadyClock::duration& silent, bool finishStops) {
    const auto start = SteadyClock::now();
    while (!Stopped(finishStops)) {
      const bool answered = Answers();
      silent = SteadyClock::now() - start;
      if (answered) return Heard::kAnswer;
      if (Stopped(finishStops)) break;
      if (silent >= removal) return Heard::kSilence;
      if (finishStops) {
        station_.Pause();
      } else {
        station_.PauseUnlessInterrupted();
      }
    }
    return Heard::kStopped;
  }

  // The device id of the board on the line, from a connection of its own
  // that no observer is shown; -1 when it gives none.
  int DeviceIdOnLine() {
    static const std::vector<StationObserver*> kNobody;
    const Observers nobody(kNobody);
    AttemptWindow window(nobody, ref_);
    JobRequest request = Request();
    request.command = JobCommand::Info;
    const JobOutcome outcome =
        RunDeviceJobOnPort(request, ref_.port, handle_, Traced(), settings_, window);
    return outcome.Succeeded() ? outcome.deviceId : -1;
  }

  // The device id of a board that answers where the board in progress was,
  // when it is not that board's; -1 when it is the same, or cannot tell.
  int OtherBoardAnswering() {
    if (boardDeviceId_ < 0) return -1;
    const int id = DeviceIdOnLine();
    return id >= 0 && id != boardDeviceId_ ? id : -1;
  }

  // After a failed attempt, before the next one: whether the board is still
  // on the line. Not when the line stays silent for the removal time (or,
  // for a board still erasing, its allowance), nor when another device id
  // answers. A retry is only ever made on the board the attempts began on.
  BoardEnd BoardAfterAttempt(SteadyClock::duration busy, std::string& takenOff) {
    SteadyClock::duration silent{};
    const Heard heard = Listen(std::max<SteadyClock::duration>(kRemovalTime, busy), silent, false);
    if (heard == Heard::kSilence) {
      takenOff = "no answer for " + SilenceText(silent);
      return BoardEnd::kTakenOff;
    }
    if (heard == Heard::kStopped) return BoardEnd::kOnLine;
    if (const int other = OtherBoardAnswering(); other >= 0) {
      takenOff = AnswersInItsPlace(other);
      return BoardEnd::kReplaced;
    }
    return BoardEnd::kOnLine;
  }

  // Waits until the board, done, is taken off the line; kOnLine when the
  // station stops first. The first answer after its attempts, and one after
  // a silence as long as a removal (a board still erasing gets its
  // allowance), is checked by the device id: another board may have been
  // put on in its place while an attempt was still waiting for it.
  BoardEnd WaitUntilGone() {
    SteadyClock::duration removal = std::max<SteadyClock::duration>(kRemovalTime, busy_);
    bool first = true;
    for (;;) {
      SteadyClock::duration silent{};
      const Heard heard = Listen(removal, silent, true);
      if (heard == Heard::kStopped) return BoardEnd::kOnLine;
      if (heard == Heard::kSilence) return BoardEnd::kTakenOff;
      if ((first || silent >= kRemovalTime) && OtherBoardAnswering() >= 0) {
        return BoardEnd::kReplaced;
      }
      first = false;
      removal = kRemovalTime;
      station_.Pause();
    }
  }

  static std::string AnswersInItsPlace(int deviceId) {
    return "device id " + std::to_string(deviceId) + " answers in its place";
  }

  // The first attempt that connects learns the board's device id; a later
  // one that meets another id is on another board, and writes nothing.
  bool SameBoard(const TavixDevice& device, std::string& failure) {
    const int id = device.DeviceId;
    if (boardDeviceId_ < 0 || id == boardDeviceId_) {
      boardDeviceId_ = id;
      return true;
    }
    replacedBy_ = id;
    failure = "not the board the attempts began on";
    return false;
  }

  // Takes the board's serial number on its first attempt and patches it in:
  // the one the board holds (--keep-serial), else the source's next. A
  // board whose number the plant database cannot give now is not written
  // and waits for it; one the source refuses is not written at all.
  bool TakeSerial(const TavixDevice& device, std::string& failure) {
    if (!config_.serial || serial_) return true;
    if (config_.keepSerial) {
      if (const auto held = SerialHeld(device)) {
        serialKept_ = true;
        return UseSerial(*held);
      }
    }
    bool waited = false;
    for (;;) {
      const SerialTake taken = station_.serials->Take();
      if (taken.kind == SerialTake::Kind::Taken) {
        if (waited) station_.tell([&](StationObserver& o) { o.DatabaseBack(ref_); });
        return UseSerial(taken.number);
      }
      if (taken.kind != SerialTake::Kind::Unavailable || station_.finishing) {
        serialRefused_ = true;
        failure = taken.kind == SerialTake::Kind::Unavailable
                      ? "not written: the station stopped while the board waited for a serial "
                        "number from the plant database (" +
                            taken.why + ")"
                      : taken.why;
        if (taken.kind != SerialTake::Kind::Unavailable) {
          station_.Halt(taken.why, station_.plant && station_.NumbersFromDatabase()
                                       ? kExitDatabase
                                       : kExitFileError);
        }
        return false;
      }
      if (!waited) {
        station_.tell([&](StationObserver& o) { o.WaitingForDatabase(ref_, taken.why); });
        waited = true;
      }
      station_.Pause(kDatabaseRetryInterval);
    }
  }

  bool UseSerial(uint64_t serial) {
    serial_ = serial;
    PatchSerial(*config_.serial, *serial_, image_);
    station_.tell([&](StationObserver& o) { o.SerialTaken(ref_, boards_, *serial_); });
    return true;
  }

  // The number the board's field holds, read back before anything is
  // erased; nothing when it is blank, not in the field's form, or cannot
  // be read.
  std::optional<uint64_t> SerialHeld(const TavixDevice& connected) {
    const SerialField& field = *config_.serial;
    const int32_t offset = static_cast<int32_t>(field.address - kFlashBase);
    const auto length = static_cast<int32_t>(SerialFieldLength(field));
    TavixDevice device = connected;
    TavixContext ctx{Traced(), *window_, clock_, device};
    ctx.readWaitMs = config_.readWaitMs;
    std::string bytes;
    std::vector<uint8_t> buffer(detail::kBlockBufferSize);
    for (int32_t k = offset / kBlockSize; k <= (offset + length - 1) / kBlockSize; ++k) {
      if (detail::ReadBlock(ctx, buffer.data(), k, kBlockSize) <
          kBlockSize + detail::kReadReplyOverhead) {
        return std::nullopt;
      }
      const int32_t from = std::max(offset, k * kBlockSize);
      const int32_t to = std::min(offset + length, (k + 1) * kBlockSize);
      const auto* data = buffer.data() + kRequestHeaderLength + (from - k * kBlockSize);
      bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(to - from));
    }
    return SerialInField(field, bytes);
  }

  JobRequest Request() {
    JobRequest request;
    request.command = JobCommand::Write;
    request.image = &image_;
    request.eraseFirst = true;
    request.bitRate = config_.bitRate;
    request.readWaitMs = config_.readWaitMs;
    request.waitForArrival = config_.readWaitMs == 0;
    request.holdBackMs = config_.holdBackMs;
    request.runAfterWrite = config_.run;
    request.clock = &clock_;
    request.beforeWrite = [this](const TavixDevice& device, std::string& failure) {
      return SameBoard(device, failure) && TakeSerial(device, failure);
    };
    return request;
  }

  BoardEnd FlashBoard() {
    serial_.reset();
    serialRefused_ = false;
    serialKept_ = false;
    boardDeviceId_ = -1;
    const int attempts = 1 + config_.retries;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      const std::string time = UtcTimestamp();
      station_.tell([&](StationObserver& o) { o.AttemptBegun(ref_, boards_, attempt, attempts); });
      AttemptWindow window(station_.tell, ref_);
      window_ = &window;
      replacedBy_ = -1;
      JobOutcome result =
          RunDeviceJobOnPort(Request(), ref_.port, handle_, Traced(), settings_, window);
      const bool passed = result.Succeeded();
      const bool interrupted = !passed && station_.interruption.IsShut();
      // The procedures ended on the station's refusal to touch the line, not
      // on the board: say so instead of the time-outs that refusal caused.
      if (interrupted) {
        const Step last = result.steps.empty() ? Step::kConnect : result.steps.back();
        result.detail = std::string("interrupted by a second Ctrl-C or SIGTERM during the ") +
                        StepName(last) + "; the board is left unfinished";
      }
      busy_ = BusyAllowance(result);
      BoardEnd end = BoardEnd::kOnLine;
      std::string takenOff;
      if (replacedBy_ >= 0) {
        end = BoardEnd::kReplaced;
        takenOff = AnswersInItsPlace(replacedBy_);
      }
      // A board whose serial number could not be taken is not tried again;
      // one that failed before it came to take one (its connection) is.
      bool last = passed || interrupted || attempt == attempts || serialRefused_ ||
                  end != BoardEnd::kOnLine;
      if (!last) {
        end = BoardAfterAttempt(busy_, takenOff);
        last = end != BoardEnd::kOnLine;
      }
      const AttemptResult verdict = passed        ? AttemptResult::kPassed
                                    : interrupted ? AttemptResult::kInterrupted
                                    : last        ? AttemptResult::kFailed
                                                  : AttemptResult::kRetried;
      station_.Record(ref_, Record(time, attempt, attempts, result, verdict, takenOff));
      if (last) {
        Count(result, passed, interrupted);
        return end;
      }
    }
    return BoardEnd::kOnLine;
  }

  // `takenOff`: why the board counts as taken off during the attempt, or
  // empty.
  AttemptRecord Record(const std::string& time, int attempt, int attempts, const JobOutcome& result,
                       AttemptResult verdict, const std::string& takenOff) const {
    AttemptRecord record;
    record.time = time;
    record.port = ref_.port;
    record.board = boards_;
    record.attempt = attempt;
    record.attempts = attempts;
    record.result = verdict;
    record.ok = result.Succeeded();
    record.exitStatus = ExitStatusOf(result);
    record.deviceId = result.deviceId;
    record.version = result.version;
    record.flashSize = result.flashSize;
    record.deviceName = result.deviceName;
    record.image = config_.imageFile;
    record.sha256 = station_.sha256;
    record.serial = serial_;
    record.serialSpent = serial_ && verdict != AttemptResult::kPassed && record.BoardDone();
    record.serialKept = serial_ && serialKept_;
    if (station_.plant) {
      const PlantStationConfig& plant = station_.plant->Config();
      record.id = NewAttemptId();
      record.station = plant.station;
      record.host = plant.host;
      record.product = plant.product;
    }
    record.steps = result.steps;
    record.seconds = result.seconds;
    record.outcome = result.statusText;
    record.failure = FailureText(result);
    record.adapter = adapter_;
    if (!takenOff.empty()) {
      // The board's own id, not that of the board that answers in its place.
      if (boardDeviceId_ >= 0) record.deviceId = boardDeviceId_;
      record.takenOff = true;
      record.failure += "; board taken off (" + takenOff + ")";
    }
    return record;
  }

  void Count(const JobOutcome& result, bool passed, bool interrupted) {
    if (passed) {
      ++tally_.passed;
      return;
    }
    if (interrupted) {
      ++tally_.interrupted;
    } else {
      ++tally_.failed;
    }
    if (tally_.exitStatus == kExitOk) tally_.exitStatus = ExitStatusOf(result);
  }

  Station& station_;
  const StationConfig& config_;
  const SettingsFile& settings_;
  const FixtureRef ref_;
  GatedLink link_;
  std::unique_ptr<TraceLink> trace_ =
      config_.trace ? std::make_unique<TraceLink>(
                          link_,
                          [this](const std::string& line) {
                            station_.tell([&](StationObserver& o) { o.TraceLine(ref_, line); });
                          },
                          "")
                    : nullptr;
  GatedClock clock_;
  FlashImage image_;     // the fixture's own copy, patched with each board's number
  std::string adapter_;  // the serial number of the adapter the port is on
  int32_t handle_ = 0;
  bool adapterPresent_ = true;  // the port opened at the start, as the station does
  int boards_ = 0;
  std::optional<uint64_t> serial_;
  bool serialRefused_ = false;    // the counter gave no number for this board
  bool serialKept_ = false;       // the board's number is the one it held
  JobWindow* window_ = nullptr;   // the attempt's window, while it runs
  int boardDeviceId_ = -1;        // the board's, from its first connection; -1: not yet known
  int replacedBy_ = -1;           // the id that answered an attempt in the board's place
  SteadyClock::duration busy_{};  // the last attempt's allowance for a board still erasing
  BoardTally tally_;
};

// Why the station ended counts before how the boards went.
StationSummary Summarise(Station& station, const std::vector<BoardTally>& tallies) {
  StationSummary summary;
  BoardTally& all = summary.all;
  int firstFailure = kExitOk;
  for (size_t i = 0; i < tallies.size(); ++i) {
    const BoardTally& tally = tallies[i];
    summary.fixtures.push_back({station.config.ports[i], tally});
    all.passed += tally.passed;
    all.failed += tally.failed;
    all.interrupted += tally.interrupted;
    if (firstFailure == kExitOk) firstFailure = tally.exitStatus;
  }
  if (station.log) summary.logReopened = station.log->Reopened();
  if (all.interrupted > 0) {
    all.exitStatus = kExitInterrupted;
  } else if (station.HaltExitCode() != kExitOk) {
    all.exitStatus = station.HaltExitCode();
  } else if (all.failed > 0) {
    all.exitStatus = firstFailure == kExitOk ? kExitDeviceFailed : firstFailure;
  } else {
    all.exitStatus = kExitOk;
  }
  return summary;
}

}  // namespace

int RunStation(const StationConfig& config, Link& link, const SettingsFile& settings,
               const std::vector<StationObserver*>& observers, StationStop* stop) {
  Station station(config, observers);
  const auto refuse = [&](const std::string& why, int exitCode) {
    station.tell([&](StationObserver& o) { o.Refused(why, exitCode); });
    return exitCode;
  };
  std::string why;
  if (const int refused = station.Prepare(why); refused != kExitOk) return refuse(why, refused);
  std::vector<std::unique_ptr<Fixture>> fixtures;
  for (size_t i = 0; i < config.ports.size(); ++i) {
    fixtures.push_back(std::make_unique<Fixture>(station, static_cast<int>(i), link, settings));
  }
  try {
    for (auto& fixture : fixtures) {
      if (std::string why = fixture->Open(); !why.empty()) return refuse(why, kExitOpenFailed);
    }
  } catch (const std::exception& failure) {
    return refuse(std::string(texts::kStatusCoreError) + failure.what(), kExitOpenFailed);
  }
  // Taken from before the observers hear that the station is ready until
  // the summary is out.
  const StopRequests requests([&](StopStage stage) { station.OnStopRequest(stage); });
  station.tell([&](StationObserver& o) { o.Ready(config, station.sha256); });
  if (stop != nullptr) stop->Connect([&] { station.OnStopFromElsewhere(); });
  if (station.plant) station.plant->Records().Start();
  std::vector<BoardTally> tallies(fixtures.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    threads.emplace_back([&, i] { tallies[i] = fixtures[i]->Run(); });
  }
  for (auto& thread : threads) thread.join();
  if (stop != nullptr) stop->Disconnect();
  StationSummary summary = Summarise(station, tallies);
  if (station.plant) summary.rowsQueued = station.plant->Records().Finish();
  station.tell([&](StationObserver& o) { o.Summary(summary); });
  return summary.all.exitStatus;
}

}  // namespace flashdesk
