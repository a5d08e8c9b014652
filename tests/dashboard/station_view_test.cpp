// The station as the dashboard shows it: a tile through a board's states,
// the totals, the attempts kept, and the readers' waits.
#include "dashboard/station_view.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace flashdesk::dashboard {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// Feeds a StationView the events of a station run and reads back what the dashboard would show:
// the status as JSON, the attempts kept and the version that readers wait on. Events that carry a
// fixture's index change that fixture's tile, and a board's end also counts in the totals. Time
// stands still unless a test moves FakeTime's now. The clock it hands out refers to the FakeTime
// itself, so that object must outlive any view that calls it.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  StationView::Clock Clock() {
    return [this] { return now; };
  }
};

// Ports and adapter names are matched by position, and the second fixture's adapter has no name.
// Without a last serial number the view cannot say how many are left.
StationFacts TwoFixtures(std::optional<uint64_t> lastSerial = std::nullopt) {
  return {"firmware.hex",
          std::string(64, 'a'),
          "1.2.1",
          {"/dev/ttyUSB0", "/dev/ttyUSB1"},
          {"FTDI FT232R USB UART", ""},
          lastSerial};
}

std::string AttemptLine(const std::string& port, int board, const std::string& result) {
  return Json{{"port", port}, {"board", board}, {"result", result}}.dump();
}

// The steps run on one view and build on each other, so a step put in or moved changes what the
// later ones must show.
TEST(StationView, ATileGoesThroughABoardsStates) {
  FakeTime time;
  StationView view(TwoFixtures(), time.Clock());
  struct Step {
    std::function<void()> change;
    const char* state;
    const char* text;
    const char* detail;
    const char* prompt;
  };
  // The database's reason hides the operation only for a while: once the database is back,
  // "Detecting..." returns without being sent again. From the second attempt on, the attempt's
  // number follows the operation, or stands alone until there is one.
  const Step steps[] = {
      {[&] { view.Waiting(0); }, "waiting", "WAITING", "", "Plug in the next board"},
      {[&] { view.BoardFound(0, 1, 1); }, "flashing", "FLASHING", "", "Leave the board on"},
      {[&] { view.Operation(0, "Detecting..."); }, "flashing", "FLASHING", "Detecting...",
       "Leave the board on"},
      {[&] { view.DeviceFound(0, 12); }, "flashing", "FLASHING", "Detecting...",
       "Leave the board on"},
      {[&] { view.WaitingForDatabase(0, "the plant database is not reached"); },
       "waitingForDatabase", "WAITING FOR THE DATABASE", "the plant database is not reached",
       "Leave the board on"},
      {[&] { view.DatabaseBack(0); }, "flashing", "FLASHING", "Detecting...", "Leave the board on"},
      {[&] { view.SerialTaken(0, "SN-00001000", 1000); }, "flashing", "FLASHING", "Detecting...",
       "Leave the board on"},
      {[&] { view.Operation(0, "Programming"); }, "flashing", "FLASHING", "Programming",
       "Leave the board on"},
      {[&] { view.Progress(0, 40); }, "flashing", "FLASHING", "Programming", "Leave the board on"},
      {[&] { view.BoardEnded(0, BoardResult::Failed, "Verify Error at 0x1D000100"); }, "failed",
       "FAILED", "Verify Error at 0x1D000100", "Take the board off"},
      {[&] { view.Waiting(0); }, "waiting", "WAITING", "", "Plug in the next board"},
      {[&] { view.BoardFound(0, 2, 1); }, "flashing", "FLASHING", "", "Leave the board on"},
      {[&] { view.BoardFound(0, 2, 2); }, "flashing", "FLASHING", "(attempt 2)",
       "Leave the board on"},
      {[&] { view.Operation(0, "Erasing"); }, "flashing", "FLASHING", "Erasing (attempt 2)",
       "Leave the board on"},
      {[&] { view.BoardEnded(0, BoardResult::Passed, ""); }, "passed", "PASSED", "",
       "Take the board off"},
      {[&] { view.AdapterGone(0); }, "adapterGone", "ADAPTER GONE", "",
       "Plug the fixture's adapter in again"},
      // The fixture waits for its next board while the adapter is still gone.
      {[&] { view.Waiting(0); }, "adapterGone", "ADAPTER GONE", "",
       "Plug the fixture's adapter in again"},
      {[&] { view.AdapterBack(0); }, "waiting", "WAITING", "", "Plug in the next board"},
      {[&] { view.PortEnded(0); }, "ended", "STOPPED", "", ""},
  };
  for (const Step& step : steps) {
    step.change();
    // Taken anew after each step, since a tile is a copy that does not follow the view.
    const Json tile = view.Status()["fixtures"][0];
    SCOPED_TRACE(tile.dump());
    EXPECT_EQ(tile["state"], step.state);
    EXPECT_EQ(tile["text"], step.text);
    EXPECT_EQ(tile["detail"], step.detail);
    EXPECT_EQ(tile["prompt"], step.prompt);
  }
  const Json tiles = view.Status()["fixtures"];
  // The second board's retry adds no failure of its own: only BoardEnded counts, and it came once
  // for each board.
  EXPECT_EQ(tiles[0]["passed"], 1);
  EXPECT_EQ(tiles[0]["failed"], 1);
  EXPECT_EQ(tiles[0]["board"], 2);
  EXPECT_EQ(tiles[0]["adapter"], "FTDI FT232R USB UART");
  // The other fixture saw nothing of it.
  EXPECT_EQ(tiles[1]["state"], "waiting");
  // Board 0 means that no board has been found yet.
  EXPECT_EQ(tiles[1]["board"], 0);
}

TEST(StationView, ABoardsFactsStayUntilItIsTakenOff) {
  StationView view(TwoFixtures());
  view.BoardFound(1, 1, 1);
  view.DeviceFound(1, 7);
  view.SerialTaken(1, "SN-7", 7);
  view.Operation(1, "Verifing");
  view.Progress(1, 250);  // kept within 0 to 100
  Json tile = view.Status()["fixtures"][1];
  EXPECT_EQ(tile["progress"], 100);
  // The operation's text is passed on letter for letter.
  EXPECT_EQ(tile["operation"], "Verifing");
  view.BoardFound(1, 1, 2);  // a retry keeps the board's number and id
  view.BoardEnded(1, BoardResult::Passed, "");
  tile = view.Status()["fixtures"][1];
  EXPECT_EQ(tile["serial"], "SN-7");
  EXPECT_EQ(tile["deviceId"], 7);
  // Progress goes when the board ends, though its serial and device id stay for whoever takes it
  // off.
  EXPECT_TRUE(tile["progress"].is_null());
  view.Waiting(1);
  tile = view.Status()["fixtures"][1];
  // Waiting marks the board as taken off, so its facts must not be shown for the next one.
  EXPECT_EQ(tile["serial"], "");
  EXPECT_TRUE(tile["deviceId"].is_null());
}

TEST(StationView, TotalsCountFinishedBoards) {
  FakeTime time;
  StationView view(TwoFixtures(1009), time.Clock());
  Json totals = view.Status()["totals"];
  // With no finished board there is nothing to divide by, so the figure is null and not 0.
  EXPECT_TRUE(totals["yield"].is_null());
  EXPECT_TRUE(totals["boardsPerHour"].is_null());
  EXPECT_TRUE(totals["serialsLeft"].is_null());  // not known before a number is taken

  const BoardResult results[] = {BoardResult::Passed, BoardResult::Failed, BoardResult::Passed,
                                 BoardResult::Passed, BoardResult::Interrupted};
  uint64_t serial = 1000;
  for (const BoardResult result : results) {
    // Even the interrupted board uses up a number, so the five boards take 1000 to 1004.
    view.SerialTaken(0, "SN", serial++);
    view.BoardEnded(0, result, "");
  }
  // Moved after the boards end, so the rate covers the whole half hour: 4 boards in 0.5 hours give
  // 8 an hour.
  time.now += minutes(30);
  totals = view.Status()["totals"];
  EXPECT_EQ(totals["passed"], 3);
  EXPECT_EQ(totals["failed"], 1);
  EXPECT_EQ(totals["interrupted"], 1);
  // The interrupted board is left out here and in the yield, which is 3 of 4, or 75 percent.
  EXPECT_EQ(totals["boards"], 4);
  EXPECT_EQ(totals["yield"], 75.0);
  EXPECT_EQ(totals["boardsPerHour"], 8.0);
  EXPECT_EQ(totals["serialsLeft"], 5);  // 1005 to 1009
  EXPECT_EQ(view.Status()["station"]["seconds"], 1800.0);

  // Numbers taken out of order (two fixtures) count from the largest.
  view.SerialTaken(1, "SN", 1009);
  view.SerialTaken(0, "SN", 1006);
  // Counting from the latest number, 1006, would give 3 left, although 1009 is already gone.
  EXPECT_EQ(view.Status()["totals"]["serialsLeft"], 0);
  EXPECT_TRUE(StationView(TwoFixtures()).Status()["totals"]["serialsLeft"].is_null());
}

TEST(StationView, KeepsTheAttemptsAndShowsTheLastOnesNewestFirst) {
  StationView view(TwoFixtures());
  for (int board = 1; board <= 25; ++board) view.AttemptLogged(AttemptLine("p", board, "passed"));
  const Json recent = view.Status()["attempts"];
  ASSERT_EQ(recent.size(), StationView::kRecentAttempts);
  EXPECT_EQ(recent[0]["board"], 25);
  // Ten attempts are shown, from 25 down to 16.
  EXPECT_EQ(recent[9]["board"], 16);

  uint64_t next = 0;
  // Unlike the status, this reads oldest first. It sets next to the position after the last line
  // given, from which a reader goes on.
  std::vector<std::string> lines = view.AttemptsFrom(0, 10, next);
  EXPECT_EQ(lines.size(), 10u);
  EXPECT_EQ(next, 10u);
  EXPECT_EQ(lines[0], AttemptLine("p", 1, "passed"));
  lines = view.AttemptsFrom(next, 100, next);
  EXPECT_EQ(lines.size(), 15u);
  EXPECT_EQ(next, 25u);
  // A reader that has caught up gets nothing and keeps its place, so it can ask again later.
  EXPECT_TRUE(view.AttemptsFrom(next, 100, next).empty());
  EXPECT_EQ(next, 25u);
}

TEST(StationView, LetsTheOldestAttemptsGoPastItsBound) {
  StationView view(TwoFixtures());
  const size_t total = StationView::kAttemptsKept + 5;
  for (size_t i = 0; i < total; ++i) view.AttemptLogged(std::to_string(i));
  // The count includes the attempts let go, so positions stay the same when old lines are dropped.
  EXPECT_EQ(view.AttemptCount(), total);
  uint64_t next = 0;
  const std::vector<std::string> lines = view.AttemptsFrom(0, 2, next);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "5");  // the first five let go
  EXPECT_EQ(next, 7u);
}

TEST(StationView, ReadersWaitForTheNextChange) {
  StationView view(TwoFixtures());
  const uint64_t seen = view.Version();
  // False means that the time ran out with the version unchanged.
  EXPECT_FALSE(view.WaitForChange(seen, milliseconds(1)));
  view.Progress(0, 10);
  // The change came before the wait began. It is not missed, because the wait compares versions
  // and does not need to witness the change.
  EXPECT_TRUE(view.WaitForChange(seen, milliseconds(0)));
  const uint64_t after = view.Version();
  view.Progress(0, 10);  // the same percent again is no change
  EXPECT_EQ(view.Version(), after);

  // A reader on another thread is woken by a change, and by the close.
  auto woken = std::async(std::launch::async,
                          [&] { return view.WaitForChange(after, std::chrono::minutes(1)); });
  view.Operation(0, "Erasing");
  EXPECT_TRUE(woken.get());
  auto closed =
      std::async(std::launch::async, [&] { return view.WaitForClose(std::chrono::minutes(1)); });
  view.Close();
  EXPECT_TRUE(closed.get());
  // After the close a wait returns true at once even with no new version, so that readers can
  // leave.
  EXPECT_TRUE(view.WaitForChange(view.Version(), std::chrono::minutes(1)));

  // Closed, it changes no more.
  const uint64_t last = view.Version();
  view.BoardEnded(0, BoardResult::Passed, "");
  view.AttemptLogged("{}");
  // Neither the result nor the attempt moved the version, so both were dropped.
  EXPECT_EQ(view.Version(), last);
  EXPECT_EQ(view.Status()["totals"]["passed"], 0);
}

TEST(StationView, SaysWhenThePlantDatabaseTakesNoRows) {
  StationView view(TwoFixtures());
  EXPECT_EQ(view.Status()["database"]["rowsWaiting"], false);
  view.RowsWaiting(true, 3, "connection refused");
  Json database = view.Status()["database"];
  EXPECT_EQ(database["rowsWaiting"], true);
  EXPECT_EQ(database["rowsQueued"], 3);
  EXPECT_EQ(database["why"], "connection refused");
  view.RowsWaiting(false, 0, "");
  database = view.Status()["database"];
  EXPECT_EQ(database["rowsWaiting"], false);
  // The old reason must go with the flag, or the page would still show a fault that is over.
  EXPECT_EQ(database["why"], "");
}

TEST(StationView, TheStreamedStatusIsMadeOncePerVersion) {
  StationView view(TwoFixtures());
  view.Stopping();
  uint64_t version = 0;
  const std::string first = view.StreamedStatusText(version);
  // The version handed back belongs to the text, so a reader can wait for the next change from
  // exactly there.
  EXPECT_EQ(version, view.Version());
  const Json status = Json::parse(first);
  EXPECT_EQ(status["station"]["state"], "stopping");
  EXPECT_EQ(status["station"]["text"], "Stopping: the boards in progress finish");
  EXPECT_EQ(status["version"], version);
  view.Ended();
  // Ended must bring a new version, or the text already made for "stopping" could be given again.
  EXPECT_EQ(Json::parse(view.StreamedStatusText(version))["station"]["state"], "ended");
}

}  // namespace
}  // namespace flashdesk::dashboard
