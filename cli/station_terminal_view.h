// The station as the operator's terminal shows it: a line for each change
// of a fixture's state, with its port before it ("[COM3] "): the prompt to
// plug in the next board, the board being flashed, an attempt that is tried
// again, a board that waits for the plant database to give its number, the
// board's result line, the prompt to take it off, an adapter gone or back,
// the fixture's end. On a terminal each fixture flashing a
// board also has a progress line, redrawn in place at the bottom; the
// procedures' own texts are not shown (the production log keeps what they
// found). Then the stop requests, the refusals, the reasons the station
// stopped, and the summary per port.
#pragma once

#include <memory>
#include <vector>

#include "cli/console.h"
#include "cli/terminal_window.h"
#include "production/station_observer.h"

namespace flashdesk::cli {

// The events of a fixture come from its own thread and reach only its own
// slot; the console keeps the lines of all of them apart.
class StationTerminalView final : public StationObserver {
 public:
  // `quiet`: no state lines, prompts or progress; the result lines, the
  // adapters gone or back, the waits for the plant database, the stop
  // messages and the summary stay.
  StationTerminalView(Console& console, size_t fixtures, bool quiet);
  ~StationTerminalView() override;

  void Refused(const std::string& why, int exitStatus) override;
  void Ready(const StationConfig& config, const std::string& imageSha256) override;
  void FixtureWaiting(const FixtureRef& fixture) override;
  void BoardFound(const FixtureRef& fixture, int board) override;
  void AttemptBegun(const FixtureRef& fixture, int board, int attempt, int attempts) override;
  void OperationCaption(const FixtureRef& fixture, const std::string& text) override;
  void ProgressBegun(const FixtureRef& fixture, int bytesPerUnit) override;
  void ProgressMaximum(const FixtureRef& fixture, float maximum) override;
  void ProgressValue(const FixtureRef& fixture, float value) override;
  void ProgressEnded(const FixtureRef& fixture) override;
  void WaitingForDatabase(const FixtureRef& fixture, const std::string& why) override;
  void DatabaseBack(const FixtureRef& fixture) override;
  void RowsWaiting(bool waiting, size_t queued, const std::string& why) override;
  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override;
  void AdapterGone(const FixtureRef& fixture, const std::string& why) override;
  void AdapterBack(const FixtureRef& fixture) override;
  void FixtureEnded(const FixtureRef& fixture, const BoardTally& boards) override;
  void StopRequested(StopStage stage) override;
  void Halted(const std::string& why, int exitStatus) override;
  void LogLineLost(const FixtureRef& fixture, const std::string& line,
                   const std::string& why) override;
  void LogReopened(const std::string& path) override;
  void TraceLine(const FixtureRef& fixture, const std::string& line) override;
  void Summary(const StationSummary& summary) override;

 private:
  struct Slot {
    // The progress of the attempt in progress, on a terminal; nothing
    // between two attempts, in quiet mode or when the output is no terminal.
    std::unique_ptr<TerminalWindow> window;
    bool adapterGone = false;
    // Waiting for a board: told to the operator, or to be told once the
    // adapter is back.
    bool waiting = false;
  };

  Slot& SlotOf(const FixtureRef& fixture);
  TerminalWindow* Window(const FixtureRef& fixture);
  // A state line of the fixture's, unless quiet.
  void Say(const FixtureRef& fixture, const std::string& text);

  Console& console_;
  const bool quiet_;
  // One slot per fixture, each used by its fixture's thread alone.
  std::vector<Slot> slots_;
};

// "[PORT] board 3: FAILED, serial 1002, device id 32, 4.1 s, attempt 2
// (serial number spent): Verify Error at 0x9D000020": a board's last attempt.
std::string BoardResultLine(const AttemptRecord& record);

}  // namespace flashdesk::cli
