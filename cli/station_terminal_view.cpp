/*
 * Turns the station's events into console lines and, where the output can be redrawn, a progress
 * line for each attempt. A fixture's index picks its slot, which holds the attempt's window and
 * the two flags that decide when the operator is prompted for a board. AttemptBegun makes the
 * window, the progress events go to it if there is one, and AttemptEnded destroys it before the
 * outcome is written. Quiet mode acts in Say, AttemptBegun and AdapterBack; lines handed straight
 * to the console ignore it.
 */
#include "cli/station_terminal_view.h"

#include <cctype>

#include "production/station.h"

namespace flashdesk::cli {
namespace {

std::string Prefix(const std::string& port) { return "[" + port + "] "; }

// ", 2 interrupted" where there were any.
std::string Interrupted(int count) {
  return count > 0 ? ", " + std::to_string(count) + " interrupted" : "";
}

// Five boards passed, one failed and two interrupted give "5 passed, 1 failed, 2 interrupted";
// with none interrupted the text ends after "failed".
std::string Counts(const BoardTally& boards) {
  return std::to_string(boards.passed) + " passed, " + std::to_string(boards.failed) + " failed" +
         Interrupted(boards.interrupted);
}

}  // namespace

// Builds the line from left to right and leaves out what does not apply, so a first attempt that
// is ok, with no serial number and a negative device id, ends after the seconds. The failure text
// comes last because its length and wording are not fixed.
std::string BoardResultLine(const AttemptRecord& record) {
  std::string line = Prefix(record.port) + "board " + std::to_string(record.board) + ": ";
  // The cast to unsigned char matters: std::toupper is undefined for a negative char value.
  for (const char* c = AttemptResultName(record.result); *c != '\0'; ++c) {
    line += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  if (record.serial) line += ", serial " + std::to_string(*record.serial);
  // Zero is shown as a device id; only a negative value means there is none to show.
  if (record.deviceId >= 0) line += ", device id " + std::to_string(record.deviceId);
  line += ", " + FormatSeconds(record.seconds);
  if (record.attempt > 1) line += ", attempt " + std::to_string(record.attempt);
  if (!record.ok) {
    // A failed attempt that had a serial number has used it up, and the line says so before the
    // reason.
    if (record.serial) line += " (serial number spent)";
    line += ": " + record.failure;
  }
  return line;
}

// The slots are all made here and the vector is not resized later, so references from SlotOf stay
// valid while other fixtures use their own slots.
StationTerminalView::StationTerminalView(Console& console, size_t fixtures, bool quiet)
    : console_(console), quiet_(quiet), slots_(fixtures) {}

StationTerminalView::~StationTerminalView() = default;

StationTerminalView::Slot& StationTerminalView::SlotOf(const FixtureRef& fixture) {
  // at() throws for an index outside the slots; a negative index becomes a huge size_t and throws
  // as well.
  return slots_.at(static_cast<size_t>(fixture.index));
}

// Null between attempts, in quiet mode and where nothing can be redrawn, so each progress event
// tests it first.
TerminalWindow* StationTerminalView::Window(const FixtureRef& fixture) {
  return SlotOf(fixture).window.get();
}

void StationTerminalView::Say(const FixtureRef& fixture, const std::string& text) {
  if (!quiet_) console_.Line(Prefix(fixture.port) + text);
}

// Goes out by TraceLine, as a lost log line does, and so apart from the station's ordinary lines.
// The exit status is not shown.
void StationTerminalView::Refused(const std::string& why, int) {
  console_.TraceLine("flashdesk-cli: station refused: " + why);
}

void StationTerminalView::Ready(const StationConfig& config, const std::string& imageSha256) {
  const size_t ports = config.ports.size();
  console_.Line("flashdesk-cli: station ready on " + std::to_string(ports) +
                (ports == 1 ? " port" : " ports") + ", image sha256 " + imageSha256 +
                "; waiting for boards (Ctrl-C to stop)");
}

// While the adapter is gone no board can come: the prompt waits for it.
void StationTerminalView::FixtureWaiting(const FixtureRef& fixture) {
  Slot& slot = SlotOf(fixture);
  // Set even while the adapter is gone: AdapterBack reads it to give the prompt that is held back
  // here.
  slot.waiting = true;
  if (!slot.adapterGone) Say(fixture, "plug in the next board");
}

void StationTerminalView::BoardFound(const FixtureRef& fixture, int board) {
  // Cleared in quiet mode too. Otherwise an adapter that comes back during the attempt would bring
  // a prompt for the next board.
  SlotOf(fixture).waiting = false;
  Say(fixture, "board " + std::to_string(board) + ": flashing");
}

// The attempt's progress line, drawn only where it can be redrawn in place:
// in a pipe or a log one line per step would drown the state lines.
void StationTerminalView::AttemptBegun(const FixtureRef& fixture, int board, int, int) {
  // Leaving the slot without a window is enough to turn off the whole attempt's progress, since
  // the later events then find null.
  if (quiet_ || !console_.InPlace()) return;
  const std::string prefix = Prefix(fixture.port) + "board " + std::to_string(board) + ": ";
  // The style turns progress on and lines off, so an operation's caption appears only within the
  // progress line. The fixture's index is also the console's progress slot, which gives each
  // fixture a line of its own.
  SlotOf(fixture).window = std::make_unique<TerminalWindow>(
      console_, fixture.index, WindowStyle{prefix, false, true, false});
}

void StationTerminalView::OperationCaption(const FixtureRef& fixture, const std::string& text) {
  if (TerminalWindow* window = Window(fixture)) window->SetOperationCaption(text);
}

void StationTerminalView::ProgressBegun(const FixtureRef& fixture, int bytesPerUnit) {
  if (TerminalWindow* window = Window(fixture)) window->BeginProgress(bytesPerUnit);
}

void StationTerminalView::ProgressMaximum(const FixtureRef& fixture, float maximum) {
  if (TerminalWindow* window = Window(fixture)) window->SetProgressMaximum(maximum);
}

void StationTerminalView::ProgressValue(const FixtureRef& fixture, float value) {
  if (TerminalWindow* window = Window(fixture)) window->SetProgressValue(value);
}

// Ends the progress line but keeps the window, so a later phase of the same attempt can begin
// progress again.
void StationTerminalView::ProgressEnded(const FixtureRef& fixture) {
  if (TerminalWindow* window = Window(fixture)) window->EndProgress();
}

// A board's last attempt gets its result line, whatever the mode; an
// attempt that is tried again a state line with what went wrong. A board
// taken off during its attempt needs no prompt to take it off.
void StationTerminalView::AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) {
  // Done first and for both outcomes: the window's destructor ends the fixture's progress line
  // before the text below is written.
  SlotOf(fixture).window.reset();
  // With three attempts allowed, a first failure reads "attempt 1 of 3 failed, trying again: " and
  // the reason. It goes through Say, so quiet mode shows only the board's last attempt.
  if (!record.BoardDone()) {
    Say(fixture, "board " + std::to_string(record.board) + ": attempt " +
                     std::to_string(record.attempt) + " of " + std::to_string(record.attempts) +
                     " failed, trying again: " + record.failure);
    return;
  }
  console_.Line(BoardResultLine(record));
  if (!record.takenOff) Say(fixture, "take the board off");
}

// Said in quiet mode too: a fixture without its adapter flashes nothing
// until someone plugs it in again.
void StationTerminalView::AdapterGone(const FixtureRef& fixture, const std::string& why) {
  // From here until AdapterBack, FixtureWaiting records the wait without prompting.
  SlotOf(fixture).adapterGone = true;
  console_.Line(Prefix(fixture.port) + "adapter gone: " + why);
}

void StationTerminalView::AdapterBack(const FixtureRef& fixture) {
  Slot& slot = SlotOf(fixture);
  slot.adapterGone = false;
  // The prompt is given again even if it was shown before the adapter went. Quiet mode drops only
  // the prompt, not the news that the adapter is back.
  const bool prompt = slot.waiting && !quiet_;
  console_.Line(Prefix(fixture.port) + "adapter back" + (prompt ? ": plug in the next board" : ""));
}

// A state line, so quiet mode drops it; the counts per port still come in the summary.
void StationTerminalView::FixtureEnded(const FixtureRef& fixture, const BoardTally& boards) {
  Say(fixture, "ended: " + Counts(boards));
}

void StationTerminalView::StopRequested(StopStage stage) {
  console_.Line(stage == StopStage::Finishing
                    ? "flashdesk-cli: station stopping: the boards in progress finish (Ctrl-C "
                      "again to interrupt them)"
                    : "flashdesk-cli: station interrupting the boards in progress");
}

// Said even when quiet: a fixture that stands still must say why.
void StationTerminalView::WaitingForDatabase(const FixtureRef& fixture, const std::string& why) {
  console_.Line(Prefix(fixture.port) +
                "waiting for the plant database: the board is not written until it gives a "
                "serial number (" +
                why + ")");
}

// Not sent through Say, so an operator in quiet mode who was told of the wait also learns that it
// is over.
void StationTerminalView::DatabaseBack(const FixtureRef& fixture) {
  console_.Line(Prefix(fixture.port) + "the plant database is back: the board goes on");
}

// One event serves both directions; `queued` and `why` are used only when the waiting begins. The
// line has no port before it because the rows are counted for the station as a whole.
void StationTerminalView::RowsWaiting(bool waiting, size_t queued, const std::string& why) {
  if (waiting) {
    console_.Line("flashdesk-cli: the plant database takes no rows now (" + why + "); " +
                  std::to_string(queued) + " queued in the log, sent once it is back");
  } else {
    console_.Line("flashdesk-cli: the plant database takes the rows again");
  }
}

void StationTerminalView::Halted(const std::string& why, int) {
  console_.Line("flashdesk-cli: station stopped: " + why);
}

// Kept on standard error, so that the attempt is not lost with the log.
void StationTerminalView::LogLineLost(const FixtureRef&, const std::string& line,
                                      const std::string&) {
  // The whole log line is written out, but not the reason it was lost.
  console_.TraceLine("flashdesk-cli: not in the production log: " + line);
}

void StationTerminalView::LogReopened(const std::string& path) {
  console_.Line("flashdesk-cli: the production log " + path +
                " was removed or renamed away: opened again by its name, the lines from now on "
                "go there");
}

// Passed on in quiet mode too, with the port before it so that lines of different fixtures can be
// told apart.
void StationTerminalView::TraceLine(const FixtureRef& fixture, const std::string& line) {
  console_.TraceLine(Prefix(fixture.port) + line);
}

void StationTerminalView::Summary(const StationSummary& summary) {
  // Written in quiet mode too: one line per port, then the totals. The lines about the log and the
  // database follow only when their counts are above zero.
  console_.Line("Station summary:");
  for (const FixtureTally& fixture : summary.fixtures) {
    console_.Line("  " + fixture.port + ": " + Counts(fixture.boards));
  }
  console_.Line("  all ports: " + Counts(summary.all));
  if (summary.logReopened > 0) {
    console_.Line(
        "  production log opened again by its name: " + std::to_string(summary.logReopened) +
        (summary.logReopened == 1 ? " time" : " times"));
  }
  if (summary.rowsQueued > 0) {
    console_.Line("  " + std::to_string(summary.rowsQueued) +
                  " rows not yet in the plant database: kept in the log, sent first at the "
                  "next start");
  }
}

}  // namespace flashdesk::cli
