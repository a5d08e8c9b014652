// The station as the operator's terminal shows it: each fixture's texts and
// progress with its port before them ("[COM3] "), drawn through a terminal
// window of its own for each attempt; a result line per board; the stop
// requests, the refusals and the reasons the station stopped; and the
// summary per port.
#pragma once

#include <memory>
#include <vector>

#include "cli/console.h"
#include "cli/terminal_window.h"
#include "production/station_observer.h"

namespace flashdesk::cli {

// The events of a fixture come from its own thread and reach only its own
// window; the console keeps the lines of all of them apart.
class StationTerminalView final : public StationObserver {
 public:
  // `quiet`: no texts and no progress; the result lines, the stop messages
  // and the summary stay.
  StationTerminalView(Console& console, size_t fixtures, bool quiet);
  ~StationTerminalView() override;

  void Refused(const std::string& why, int exitStatus) override;
  void Ready(const StationConfig& config, const std::string& imageSha256) override;
  void AttemptBegun(const FixtureRef& fixture, int board, int attempt, int attempts) override;
  void PanelText(const FixtureRef& fixture, int panel, const std::string& text) override;
  void OperationCaption(const FixtureRef& fixture, const std::string& text) override;
  void ProgressBegun(const FixtureRef& fixture, int bytesPerUnit) override;
  void ProgressMaximum(const FixtureRef& fixture, float maximum) override;
  void ProgressValue(const FixtureRef& fixture, float value) override;
  void ProgressEnded(const FixtureRef& fixture) override;
  void Message(const FixtureRef& fixture, const std::string& prompt, int buttons,
               const std::optional<std::string>& title, int answer) override;
  void JobLine(const FixtureRef& fixture, const std::string& text) override;
  void WaitingForDatabase(const FixtureRef& fixture, const std::string& why) override;
  void DatabaseBack(const FixtureRef& fixture) override;
  void RowsWaiting(bool waiting, size_t queued, const std::string& why) override;
  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override;
  void StopRequested(StopStage stage) override;
  void Halted(const std::string& why, int exitStatus) override;
  void LogLineLost(const FixtureRef& fixture, const std::string& line,
                   const std::string& why) override;
  void LogReopened(const std::string& path) override;
  void TraceLine(const FixtureRef& fixture, const std::string& line) override;
  void Summary(const StationSummary& summary) override;

 private:
  // The fixture's window of the attempt in progress; nothing between two.
  TerminalWindow* Window(const FixtureRef& fixture);

  Console& console_;
  const bool quiet_;
  // One slot per fixture, each used by its fixture's thread alone.
  std::vector<std::unique_ptr<TerminalWindow>> windows_;
};

// "[PORT] board 3: FAILED, serial 1002, device id 32, 4.1 s, attempt 2
// (serial number spent): Verify Error at 0x9D000020": a board's last attempt.
std::string BoardResultLine(const AttemptRecord& record);

}  // namespace flashdesk::cli
