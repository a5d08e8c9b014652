// The station's terminal view fed one fixture's events by hand: every line
// it prints, in order, with and without --quiet, into a log (no terminal);
// the procedures' own texts are left out, and a board's prompt waits while
// its fixture's adapter is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/station_terminal_view.h"
#include "production/station.h"

namespace flashdesk::cli {
namespace {

// Every per-fixture line expected below starts with this name in square brackets, and the summary
// names the fixture by it too.
const std::string kPort = "/dev/ttyUSB0";
const std::string kGone = "no such device: /dev/ttyUSB0 does not exist";

// Reads a log back from its start, whatever position the writer left it at, and splits it at
// newlines. An empty log gives an empty vector, and blank lines are kept as empty strings.
std::vector<std::string> Lines(std::FILE* file) {
  // A stream that was just written must be flushed or repositioned before it is read.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the record that AttemptEnded takes. Only the fields that vary between this test's
// attempts are parameters; ok and serialSpent follow from the result.
AttemptRecord Attempt(int board, int attempt, AttemptResult result, uint64_t serial,
                      const std::string& failure) {
  AttemptRecord record;
  record.port = kPort;
  record.board = board;
  record.attempt = attempt;
  record.attempts = 2;
  record.result = result;
  record.ok = result == AttemptResult::kPassed;
  record.serial = serial;
  // A retried attempt keeps its serial, so board 1 passes with the same 1000 its first attempt
  // took. Only a final failure spends one, which the view shows as "(serial number spent)".
  record.serialSpent = result == AttemptResult::kFailed;
  // Board 1 gets device id 10 and board 2 gets 11, as the expected result lines say.
  record.deviceId = 9 + board;
  record.seconds = 1.0;
  record.failure = failure;
  return record;
}

// Two boards: the first passes when tried again; the fixture's adapter is
// pulled out before the second, which fails, and the station is stopped.
void RunFixture(StationObserver& view) {
  const FixtureRef f{0, kPort};
  const auto config = std::make_unique<StationConfig>();
  config->ports = {kPort};
  view.Ready(*config, "ab12");
  view.FixtureWaiting(f);
  view.BoardFound(f, 1);
  view.AttemptBegun(f, 1, 1, 2);
  // From here to SerialTaken nothing may reach either log; the failure text shows up only through
  // the record of the ended attempt.
  view.PanelText(f, 2, "Corvax BL V1.2");
  view.OperationCaption(f, "Programming");
  view.ProgressBegun(f, 512);
  view.ProgressMaximum(f, 8);
  view.ProgressValue(f, 4);
  view.ProgressEnded(f);
  view.JobLine(f, "Flash size: 512 KiB");
  view.Message(f, "Verify Error at 0x9D000020", 0, std::nullopt, 1);
  view.SerialTaken(f, 1, 1000);
  view.AttemptEnded(f, Attempt(1, 1, AttemptResult::kRetried, 1000, "Verify Error at 0x9D000020"));
  // The second attempt on the same board adds no further "flashing" line.
  view.AttemptBegun(f, 1, 2, 2);
  view.AttemptEnded(f, Attempt(1, 2, AttemptResult::kPassed, 1000, ""));
  view.AdapterGone(f, kGone);
  view.BoardGone(f, 1);
  // No prompt may follow this call, since the adapter is still gone; it comes with the "adapter
  // back" line instead.
  view.FixtureWaiting(f);
  view.AdapterBack(f);
  view.BoardFound(f, 2);
  view.AttemptBegun(f, 2, 1, 2);
  // This goes to the trace log, not among the station's lines.
  view.TraceLine(f, "> 55");
  view.AttemptEnded(f, Attempt(2, 1, AttemptResult::kFailed, 1001, "No firmware version"));
  view.StopRequested(StopStage::Finishing);
  // The 0 and the 6 appear in no expected line.
  const BoardTally tally{1, 1, 0, 6};
  view.FixtureEnded(f, tally);
  view.Summary(StationSummary{{{kPort, tally}}, tally});
}

TEST(StationTerminalView, ALineForEachChangeOfTheFixturesState) {
  const std::string p = "[" + kPort + "] ";
  const std::string ready =
      "flashdesk-cli: station ready on 1 port, image sha256 ab12; waiting for boards (Ctrl-C to "
      "stop)";
  const std::string passed = p + "board 1: PASSED, serial 1000, device id 10, 1.0 s, attempt 2";
  const std::string failed = p +
                             "board 2: FAILED, serial 1001, device id 11, 1.0 s (serial number "
                             "spent): No firmware version";
  const std::string stopping =
      "flashdesk-cli: station stopping: the boards in progress finish (Ctrl-C again to interrupt "
      "them)";
  const std::vector<std::string> summary = {
      "Station summary:", "  " + kPort + ": 1 passed, 1 failed", "  all ports: 1 passed, 1 failed"};
  // Takes the list by value and appends the summary, which is the same with and without quiet.
  const auto with = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), summary.begin(), summary.end());
    return lines;
  };
  const struct {
    bool quiet;
    std::vector<std::string> out;
  } cases[] = {
      {false, with({ready, p + "plug in the next board", p + "board 1: flashing",
                    p + "board 1: attempt 1 of 2 failed, trying again: Verify Error at 0x9D000020",
                    passed, p + "take the board off", p + "adapter gone: " + kGone,
                    p + "adapter back: plug in the next board", p + "board 2: flashing", failed,
                    p + "take the board off", stopping, p + "ended: 1 passed, 1 failed"})},
      // The results, the adapter and the station's own lines stay.
      {true,
       with({ready, passed, p + "adapter gone: " + kGone, p + "adapter back", failed, stopping})},
  };
  for (const auto& c : cases) {
    std::FILE* text = std::tmpfile();
    std::FILE* trace = std::tmpfile();
    ASSERT_TRUE(text && trace);
    {
      // The inner scope ends the view, then the console, before the logs are read and closed.
      Console console(text, trace, false);
      StationTerminalView view(console, 1, c.quiet);
      RunFixture(view);
    }
    // Whole lists are compared, so a missing, extra or misplaced line fails.
    EXPECT_EQ(Lines(text), c.out) << "quiet " << c.quiet;
    // Quiet does not silence the trace.
    EXPECT_EQ(Lines(trace), std::vector<std::string>{p + "> 55"}) << "quiet " << c.quiet;
    std::fclose(text);
    std::fclose(trace);
  }
}

}  // namespace
}  // namespace flashdesk::cli
