#include "cli/station.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/json.h"
#include "cli/production_log.h"
#include "cli/serial_number.h"
#include "cli/sha256.h"
#include "cli/terminal_window.h"
#include "client/gated_link.h"
#include "client/trace_link.h"
#include "link/framelink.h"
#include "link/ports.h"
#include "platform/port_thread.h"
#include "platform/stop_requests.h"
#include "platform/timestamp.h"
#include "session/connect.h"
#include "session/exit_status.h"
#include "session/status_texts.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

// The pace of the synchronisation polls while a fixture waits for a board to
// come or to go: one byte and at most one 5 ms read ten times a second.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// A board counts as gone after this many unanswered polls in a row, so one
// answer lost on the line does not pass for a new board.
constexpr int kGoneAfterMisses = 3;
// An interrupted port's link: the worker still closes its port through it,
// and a version request goes unanswered as on a silent line.
constexpr ShutAnswers kInterruptedAnswers{.sendGetPacket = FRAMELINK_NO_REPLY,
                                          .closeReachesLink = true};

struct PortTally {
  std::string port;
  int passed = 0;
  int failed = 0;
  int interrupted = 0;
  int exitCode = kExitOk;  // of the port itself: its first failed board, or why it ended
};

// What every port shares: the options, the image's fingerprint, the serial
// counter, the log, and the reasons to stop.
class Station {
 public:
  explicit Station(const StationSetup& setup)
      : setup(setup),
        options(setup.options.station),
        sha256(Sha256Hex(setup.image.ProgramImage.data(),
                         static_cast<size_t>(ImageLength(setup.image)))) {}

  // The refusals before anything is sent: kExitOk when the station can
  // start, else the exit status, with the reason in `why`.
  int Prepare(std::string& why) {
    if (options.serial) {
      why = CheckSerialField(*options.serial, setup.image);
      if (!why.empty()) return kExitUsage;
      counter.emplace(options.counterPath);
      largestSerial = LargestSerial(*options.serial);
      why = counter->Check(largestSerial);
      if (!why.empty()) return kExitFileError;
    }
    if (!options.logPath.empty()) {
      log.emplace();
      why = log->Open(options.logPath);
      if (!why.empty()) return kExitFileError;
    }
    return kExitOk;
  }

  void OnStopRequest(StopStage stage) {
    if (stage == StopStage::Finishing) {
      setup.console.Line(
          "flashdesk-cli: station stopping: the boards in progress finish (Ctrl-C again to "
          "interrupt them)");
      finishing = true;
    } else {
      setup.console.Line("flashdesk-cli: station interrupting the boards in progress");
      interruption.Shut();
      finishing = true;
    }
    WakePorts();
  }

  // Stops every port before its next board, for a reason that is the
  // station's, not the board's.
  void Halt(const std::string& why, int exitCode) {
    {
      std::lock_guard lock(haltMutex);
      if (haltExitCode == kExitOk) {
        haltExitCode = exitCode;
        setup.console.Line("flashdesk-cli: station stopped: " + why);
      }
    }
    finishing = true;
    WakePorts();
  }

  // Wakes the ports that pause between polls. Taking the mutex first means
  // a port between its test of `finishing` and its wait cannot miss it.
  void WakePorts() {
    { std::lock_guard lock(wakeMutex); }
    wake.notify_all();
  }

  int HaltExitCode() {
    std::lock_guard lock(haltMutex);
    return haltExitCode;
  }

  // Sleeps one poll interval, or less when the station is told to stop.
  void Pause() {
    std::unique_lock lock(wakeMutex);
    wake.wait_for(lock, kPollInterval, [&] { return finishing.load(); });
  }

  void Record(JsonObject record) {
    const std::string line = JsonLine(std::move(record));
    if (setup.options.json) setup.json(line);
    if (!log) return;
    std::string failure;
    if (!log->Append(line, failure)) {
      // Kept on standard error, so that the attempt is not lost with the log.
      setup.console.TraceLine("flashdesk-cli: not in the production log: " + line);
      Halt(failure, kExitFileError);
    }
  }

  const StationSetup& setup;
  const StationOptions& options;
  const std::string sha256;
  std::optional<SerialCounter> counter;
  uint64_t largestSerial = 0;
  std::optional<ProductionLog> log;
  std::atomic<bool> finishing{false};
  // Shut by a second stop request: the boards in progress reach their ports
  // no more and end on their own failure paths at once.
  Gate interruption;
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::mutex haltMutex;
  int haltExitCode = kExitOk;
};

// One fixture: its port, its copy of the image, its boards.
class PortWorker {
 public:
  PortWorker(Station& station, std::string port, int slot, Link& link)
      : station_(station),
        setup_(station.setup),
        port_(std::move(port)),
        slot_(slot),
        link_(link, station.interruption, kInterruptedAnswers),
        clock_(SystemClock(), station.interruption),
        image_(setup_.image) {
    tally_.port = port_;
  }

  // Opens the port for the whole run. Empty text, or why it did not open.
  std::string Open() {
    if (OpenPort()) return "";
    return "cannot open " + port_ + ": " +
           ports::DiagnoseOpenFailure(ResolvePortName(setup_.settings, port_)).text;
  }

  PortTally Run() {
    RaisePortThread();
    const int limit = station_.options.boards;
    while (!station_.finishing && (limit == 0 || boards_ < limit)) {
      if (!WaitForBoard()) break;
      FlashBoard();
      if (limit != 0 && boards_ >= limit) break;
      WaitUntilGone();
    }
    if (handle_ > 0) link_.CloseTavix(handle_);
    handle_ = 0;
    return tally_;
  }

 private:
  Link& Traced() { return trace_ ? static_cast<Link&>(*trace_) : link_; }

  bool OpenPort() {
    if (handle_ > 0) return true;
    const std::string path = ResolvePortName(setup_.settings, port_);
    handle_ = link_.OpenTavix(path.c_str(), setup_.bitRate, kOpenUnusedArgument);
    return handle_ > 0;
  }

  // One synchronisation byte: true when the board answered. A port that
  // failed (an adapter pulled out) is opened again at the next poll.
  bool Answers() {
    if (!OpenPort()) return false;
    uint8_t answer = 0;
    const int32_t result = Traced().SyncTavix(handle_, &answer);
    if (result == FRAMELINK_IO_ERROR) {
      link_.CloseTavix(handle_);
      handle_ = 0;
    }
    return result > 0;
  }

  bool WaitForBoard() {
    while (!station_.finishing) {
      if (Answers()) return true;
      station_.Pause();
    }
    return false;
  }

  void WaitUntilGone() {
    int misses = 0;
    while (!station_.finishing && misses < kGoneAfterMisses) {
      misses = Answers() ? 0 : misses + 1;
      station_.Pause();
    }
  }

  // Takes the board's serial number on its first attempt and patches it in.
  bool TakeSerial(std::string& failure) {
    if (!station_.options.serial || serial_) return true;
    serial_ = station_.counter->Take(station_.largestSerial, failure);
    if (!serial_) {
      serialRefused_ = true;
      station_.Halt(failure, kExitFileError);
      return false;
    }
    PatchSerial(*station_.options.serial, *serial_, image_);
    return true;
  }

  JobRequest Request() {
    JobRequest request;
    request.command = JobCommand::Write;
    request.image = &image_;
    request.eraseFirst = true;
    request.bitRate = setup_.bitRate;
    request.readWaitMs = setup_.options.readWaitMs;
    request.runAfterWrite = station_.options.run;
    request.clock = &clock_;
    request.beforeWrite = [this](const TavixDevice&, std::string& failure) {
      return TakeSerial(failure);
    };
    return request;
  }

  void FlashBoard() {
    ++boards_;
    serial_.reset();
    serialRefused_ = false;
    const int attempts = 1 + station_.options.retries;
    const std::string prefix = "[" + port_ + "] ";
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      const std::string time = UtcTimestamp();
      TerminalWindow window(setup_.console, slot_, WindowStyle{prefix, setup_.options.quiet, true});
      window.Say("board " + std::to_string(boards_) + ", attempt " + std::to_string(attempt) +
                 " of " + std::to_string(attempts));
      JobOutcome result =
          RunDeviceJobOnPort(Request(), port_, handle_, Traced(), setup_.settings, window);
      const bool passed = result.Succeeded();
      const bool interrupted = !passed && station_.interruption.IsShut();
      // The procedures ended on the station's refusal to touch the line, not
      // on the board: say so instead of the time-outs that refusal caused.
      if (interrupted) {
        const Step last = result.steps.empty() ? Step::kConnect : result.steps.back();
        result.detail = std::string("interrupted by a second Ctrl-C or SIGTERM during the ") +
                        StepName(last) + "; the board is left unfinished";
      }
      // A board whose serial number could not be taken is not tried again;
      // one that failed before it came to take one (its connection) is.
      const bool last = passed || interrupted || attempt == attempts || serialRefused_;
      const char* verdict = passed        ? "passed"
                            : interrupted ? "interrupted"
                            : last        ? "failed"
                                          : "retried";
      station_.Record(Record(time, attempt, result, verdict, last && !passed));
      if (last) {
        Report(result, verdict, attempt);
        Count(result, passed, interrupted);
        return;
      }
    }
  }

  JsonObject Record(const std::string& time, int attempt, const JobOutcome& result,
                    const char* verdict, bool spent) const {
    JsonObject record = {{"time", time},
                         {"port", port_},
                         {"command", "station"},
                         {"board", boards_},
                         {"attempt", attempt},
                         {"result", verdict},
                         {"ok", result.Succeeded()},
                         {"exit", static_cast<int>(ExitStatusOf(result))},
                         {"deviceId", result.deviceId},
                         {"version", result.version},
                         {"flashSize", result.flashSize},
                         {"deviceName", result.deviceName},
                         {"image", setup_.options.file},
                         {"sha256", station_.sha256}};
    if (serial_) {
      record["serial"] = *serial_;
      record["serialSpent"] = spent;
    }
    record["steps"] = StepNames(result.steps);
    record["seconds"] = JsonSeconds(result.seconds);
    record["outcome"] = result.statusText;
    record["failure"] = FailureText(result);
    return record;
  }

  void Report(const JobOutcome& result, const std::string& verdict, int attempts) {
    std::string line = "[" + port_ + "] board " + std::to_string(boards_) + ": ";
    for (const char c : verdict)
      line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (serial_) line += ", serial " + std::to_string(*serial_);
    if (result.deviceId >= 0) line += ", device id " + std::to_string(result.deviceId);
    line += ", " + FormatSeconds(result.seconds);
    if (attempts > 1) line += ", attempt " + std::to_string(attempts);
    if (!result.Succeeded()) {
      if (serial_) line += " (serial number spent)";
      line += ": " + FailureText(result);
    }
    setup_.console.Line(line);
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
    if (tally_.exitCode == kExitOk) tally_.exitCode = ExitStatusOf(result);
  }

  Station& station_;
  const StationSetup& setup_;
  const std::string port_;
  const int slot_;
  GatedLink link_;
  std::unique_ptr<TraceLink> trace_ =
      setup_.options.trace
          ? std::make_unique<TraceLink>(
                link_, [this](const std::string& line) { setup_.console.TraceLine(line); },
                "[" + port_ + "] ")
          : nullptr;
  GatedClock clock_;
  FlashImage image_;  // the port's own copy, patched with each board's number
  int32_t handle_ = 0;
  int boards_ = 0;
  std::optional<uint64_t> serial_;
  bool serialRefused_ = false;  // the counter gave no number for this board
  PortTally tally_;
};

int Summarise(Station& station, const std::vector<PortTally>& tallies) {
  Console& console = station.setup.console;
  console.Line("Station summary:");
  int passed = 0, failed = 0, interrupted = 0;
  int exitCode = kExitOk;
  for (const PortTally& tally : tallies) {
    std::string line = "  " + tally.port + ": " + std::to_string(tally.passed) + " passed, " +
                       std::to_string(tally.failed) + " failed";
    if (tally.interrupted > 0) line += ", " + std::to_string(tally.interrupted) + " interrupted";
    console.Line(line);
    passed += tally.passed;
    failed += tally.failed;
    interrupted += tally.interrupted;
    if (exitCode == kExitOk && tally.exitCode != kExitOk) exitCode = tally.exitCode;
  }
  console.Line("  all ports: " + std::to_string(passed) + " passed, " + std::to_string(failed) +
               " failed" +
               (interrupted > 0 ? ", " + std::to_string(interrupted) + " interrupted" : ""));
  // Why the station ended counts before how the boards went.
  if (interrupted > 0) {
    exitCode = kExitInterrupted;
  } else if (station.HaltExitCode() != kExitOk) {
    exitCode = station.HaltExitCode();
  } else if (failed > 0 && exitCode == kExitOk) {
    exitCode = kExitDeviceFailed;
  } else if (failed == 0) {
    exitCode = kExitOk;
  }
  if (station.setup.options.json) {
    station.setup.json(JsonLine({{"command", "station"},
                                 {"summary", true},
                                 {"passed", passed},
                                 {"failed", failed},
                                 {"interrupted", interrupted},
                                 {"exit", exitCode}}));
  }
  return exitCode;
}

}  // namespace

int RunStation(const StationSetup& setup) {
  Station station(setup);
  std::string why;
  if (const int refused = station.Prepare(why); refused != kExitOk) {
    setup.console.TraceLine("flashdesk-cli: station refused: " + why);
    return refused;
  }
  std::vector<std::unique_ptr<PortWorker>> workers;
  for (size_t i = 0; i < setup.ports.size(); ++i) {
    workers.push_back(
        std::make_unique<PortWorker>(station, setup.ports[i], static_cast<int>(i), setup.link));
  }
  try {
    for (auto& worker : workers) {
      if (std::string why = worker->Open(); !why.empty()) {
        setup.console.TraceLine("flashdesk-cli: station refused: " + why);
        return kExitOpenFailed;
      }
    }
  } catch (const std::exception& failure) {
    setup.console.TraceLine(std::string("flashdesk-cli: station refused: ") +
                            texts::kStatusCoreError + failure.what());
    return kExitOpenFailed;
  }
  // Taken from before the operator is told the station is ready until the
  // summary is out.
  const StopRequests requests([&](StopStage stage) { station.OnStopRequest(stage); });
  setup.console.Line("flashdesk-cli: station ready on " + std::to_string(workers.size()) +
                     (workers.size() == 1 ? " port" : " ports") + ", image sha256 " +
                     station.sha256 + "; waiting for boards (Ctrl-C to stop)");
  std::vector<PortTally> tallies(workers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers.size(); ++i) {
    threads.emplace_back([&, i] { tallies[i] = workers[i]->Run(); });
  }
  for (auto& thread : threads) thread.join();
  return Summarise(station, tallies);
}

}  // namespace flashdesk::cli
