// What the station tells those who watch it: the terminal view, the JSON
// lines, a test's recorder. The engine knows nothing of them; it calls each
// observer in turn with every event, as typed values, so that the state of
// each fixture (waiting, flashing and how far, passed or failed, its board
// gone, its adapter gone or back, ended) follows from the events alone.
//
// Threads: the events of a fixture come from that fixture's own thread, one
// after another; the events of different fixtures come at the same time
// from different threads. StopRequested comes from the thread that takes the
// operator's stop requests, and Halted from whichever thread met the reason.
// Refused, Ready and Summary come from the thread that runs the station, the
// first two before any fixture's thread starts and Summary after the last
// has ended. An observer keeps what it shares between fixtures safe for
// that. No event may throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop_requests.h"
#include "production/attempt_record.h"

namespace flashdesk {

struct StationConfig;

// The fixture an event is about: its place in the station's ports (from 0)
// and its port as given. The same object for every event of the fixture.
struct FixtureRef {
  int index = 0;
  std::string port;
};

// A fixture's boards when it ended, or the station's.
struct BoardTally {
  int passed = 0;
  int failed = 0;
  int interrupted = 0;
  // The fixture's: that of its first board that did not pass. The station's:
  // its exit status.
  int exitStatus = 0;
};

struct FixtureTally {
  std::string port;
  BoardTally boards;
};

struct StationSummary {
  std::vector<FixtureTally> fixtures;  // in the order of the ports
  BoardTally all;                      // every port; `all.exitStatus` is the station's
  // Times the production log was opened anew by its name (it was removed
  // or renamed away while the station ran).
  int logReopened = 0;
  // With a plant database: the attempts' rows it had not taken when the
  // station ended; they stay in the log and go first at the next start.
  size_t rowsQueued = 0;
};

class StationObserver {
 public:
  virtual ~StationObserver() = default;

  // The station did not start: nothing was sent to any board. `why` says
  // what is wrong; `exitStatus` is the station's.
  virtual void Refused(const std::string& /*why*/, int /*exitStatus*/) {}
  // Every port is open and the station waits for boards.
  virtual void Ready(const StationConfig& /*config*/, const std::string& /*imageSha256*/) {}

  // A fixture waits for a board to answer on its line.
  virtual void FixtureWaiting(const FixtureRef& /*fixture*/) {}
  // A board answered: the fixture's board number `board` (from 1).
  virtual void BoardFound(const FixtureRef& /*fixture*/, int /*board*/) {}
  // An attempt at the board begins (`attempt` of at most `attempts`).
  virtual void AttemptBegun(const FixtureRef& /*fixture*/, int /*board*/, int /*attempt*/,
                            int /*attempts*/) {}

  // The window operations of the attempt, as the procedures make them (the
  // texts and captions are those the windows show).
  virtual void PanelText(const FixtureRef& /*fixture*/, int /*panel*/,
                         const std::string& /*text*/) {}
  virtual void OperationCaption(const FixtureRef& /*fixture*/, const std::string& /*text*/) {}
  // A span of progress begins: a unit of the progress value stands for
  // `bytesPerUnit` bytes, or 0 when it counts something else (erase polls).
  virtual void ProgressBegun(const FixtureRef& /*fixture*/, int /*bytesPerUnit*/) {}
  virtual void ProgressMaximum(const FixtureRef& /*fixture*/, float /*maximum*/) {}
  virtual void ProgressValue(const FixtureRef& /*fixture*/, float /*value*/) {}
  virtual void ProgressEnded(const FixtureRef& /*fixture*/) {}
  // A message box of the procedures, answered by the station itself as the
  // command's own confirmation (`answer`, a MessageAnswer).
  virtual void Message(const FixtureRef& /*fixture*/, const std::string& /*prompt*/,
                       int /*buttons*/, const std::optional<std::string>& /*title*/,
                       int /*answer*/) {}
  // A line of the device job's own (the flash size, the device's name).
  virtual void JobLine(const FixtureRef& /*fixture*/, const std::string& /*text*/) {}

  // The board took its serial number from the counter, before it is written.
  virtual void SerialTaken(const FixtureRef& /*fixture*/, int /*board*/, uint64_t /*serial*/) {}
  // The board needs a serial number from the plant database, which cannot
  // give one now (`why`): the board is not written, and waits; then, once
  // the database gives it a number, DatabaseBack.
  virtual void WaitingForDatabase(const FixtureRef& /*fixture*/, const std::string& /*why*/) {}
  virtual void DatabaseBack(const FixtureRef& /*fixture*/) {}
  // The plant database stopped taking the attempts' rows (`waiting`, with
  // why and how many are queued in the log) or takes them again. From the
  // thread that sends the rows.
  virtual void RowsWaiting(bool /*waiting*/, size_t /*queued*/, const std::string& /*why*/) {}
  // The attempt ended; its record is already in the production log (or
  // LogLineLost came first).
  virtual void AttemptEnded(const FixtureRef& /*fixture*/, const AttemptRecord& /*record*/) {}
  // The board was taken off the line: it stopped answering, or another
  // board answers in its place (BoardFound follows at once, without
  // FixtureWaiting).
  virtual void BoardGone(const FixtureRef& /*fixture*/, int /*board*/) {}
  // Between boards the fixture's port failed and cannot be opened again
  // (its USB adapter was pulled out, or another program holds the port):
  // `why` says which, in words. Told once, when it is noticed; the fixture
  // tries to open the port at every poll until AdapterBack.
  virtual void AdapterGone(const FixtureRef& /*fixture*/, const std::string& /*why*/) {}
  // The port opened again; the fixture goes on from where it was.
  virtual void AdapterBack(const FixtureRef& /*fixture*/) {}
  // The fixture is done: its boards are all done, or the station stops.
  virtual void FixtureEnded(const FixtureRef& /*fixture*/, const BoardTally& /*boards*/) {}

  // The operator asked the station to stop: the boards in progress finish
  // (Finishing), or are interrupted (Interrupting).
  virtual void StopRequested(StopStage /*stage*/) {}
  // The station stops before the next board, for a reason of its own (the
  // log or the counter failed); said once, for the first reason.
  virtual void Halted(const std::string& /*why*/, int /*exitStatus*/) {}
  // The production log could not take an attempt's line: the line, so that
  // it is kept somewhere, and why.
  virtual void LogLineLost(const FixtureRef& /*fixture*/, const std::string& /*line*/,
                           const std::string& /*why*/) {}
  // The production log's name no longer named the file open (removed, or
  // renamed away): it was opened anew by its name, made again if need be,
  // and the attempt's line went there.
  virtual void LogReopened(const std::string& /*path*/) {}
  // With tracing on: a line of the exchange on the fixture's link.
  virtual void TraceLine(const FixtureRef& /*fixture*/, const std::string& /*line*/) {}

  // Every fixture has ended.
  virtual void Summary(const StationSummary& /*summary*/) {}
};

}  // namespace flashdesk
