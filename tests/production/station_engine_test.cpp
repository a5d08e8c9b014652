// The station engine with no terminal: two fixtures of simulated boards
// (in this process, on pseudo-terminals, through the real link library),
// watched by a recording observer. What each fixture went through, the
// records and the log, the serial numbers taken and the summary are
// compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "production/sha256.h"
#include "production/station.h"
#include "session/exit_status.h"
#include "session/status_texts.h"
#include "sim/sim.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_folder.h"

namespace flashdesk::testing {
namespace {

constexpr int32_t kImageBytes = 4096;
// The image leaves 0xA00 to 0xBFF blank: the serial number's place.
constexpr uint32_t kSerialOffset = 0xA10;
constexpr uint32_t kWrongByteOffset = 0x20;
// Longer than the station's three unanswered polls, 100 ms apart, by which
// it tells that a board has gone.
constexpr uint32_t kSwapAwayMs = 700;

FlashImage Image() {
  FlashImage image;
  for (int32_t i = 0; i < kImageBytes; ++i) {
    const bool blank = i >= 0xA00 && i < 0xC00;
    image.ProgramImage[static_cast<size_t>(i)] = blank ? kErasedByte : static_cast<uint8_t>(i * 7);
  }
  image.ImageExtent = kFlashBase + kImageBytes - 4;
  return image;
}

// A fixture's line: its first board, which leaves once its application
// starts, and the one put on after it. The flash of a board that left is
// kept.
struct SimFixture {
  explicit SimFixture(uint8_t deviceId, int faultyBoard = 0)
      : device(Config(deviceId, [&](sim::Config& config) {
          if (faultyBoard != 0) {
            config.swap.faultyBoard = faultyBoard;
            config.faults.wrongByteAt = kWrongByteOffset;
          }
        })) {}
  // `adjust` changes the line's configuration: its faults, its swap.
  SimFixture(uint8_t deviceId, const std::function<void(sim::Config&)>& adjust)
      : device(Config(deviceId, adjust)) {}

  sim::Config Config(uint8_t deviceId, const std::function<void(sim::Config&)>& adjust) {
    sim::Config config;
    config.deviceId = deviceId;
    config.swap.count = 1;
    config.swap.awayMs = kSwapAwayMs;
    adjust(config);
    config.swap.onLeave = [this](int board, const std::vector<uint8_t>& flash) {
      std::lock_guard lock(mutex);
      flashes[board] = flash;
    };
    return config;
  }

  // The last board stays on the line.
  std::vector<uint8_t> FlashOf(int board) {
    std::lock_guard lock(mutex);
    const auto left = flashes.find(board);
    return left != flashes.end() ? left->second : device.Flash();
  }

  std::mutex mutex;
  std::map<int, std::vector<uint8_t>> flashes;
  sim::PtyDevice device;
};

std::string SerialText(uint64_t number) {
  const std::string digits = std::to_string(number);
  return "SN-" + std::string(8 - digits.size(), '0') + digits;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two fixtures, two boards each. The first fixture's boards both pass. The
// second's first board passes; its second always reads one byte back wrong,
// so it is tried again, fails, and spends its serial number. Each board
// takes its own number before it is written.
TEST(StationEngine, TwoFixturesOnePassingAndOneFailingBoard) {
  TempFolder folder;
  folder.Write("counter", "1000\n");
  const SettingsFile settings(folder.Write("station.INI", "[DEVICELIST]\n10=Fixture board\n"));
  SimFixture good(10);
  SimFixture faulty(20, 2);

  StationConfig config;
  config.ports = {good.device.Path(), faulty.device.Path()};
  config.bitRate = 115200;
  config.readWaitMs = 0;
  config.holdBackMs = 0;
  config.retries = 1;
  config.boards = 2;
  config.run = true;
  config.serial = SerialField{kFlashBase + kSerialOffset, SerialFormat::Decimal, 8, "SN-"};
  config.counterPath = folder / "counter";
  config.logPath = folder / "production.log";
  config.image = Image();
  config.imageFile = "board.hex";
  const std::string sha256 =
      Sha256Hex(config.image.ProgramImage.data(), static_cast<size_t>(kImageBytes));

  BoundLink link;
  RecordingObserver observer;
  const int status = RunStation(config, link, settings, {&observer});
  EXPECT_EQ(status, kExitVerifyMismatch);

  // What each fixture went through, in order.
  const std::vector<std::string> passingBoard = {"found", "attempt 1 of 2", "serial taken",
                                                 "attempt 1 passed"};
  const auto board = [](int number, std::vector<std::string> events) {
    for (std::string& event : events) event = "board " + std::to_string(number) + " " + event;
    return events;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  EXPECT_EQ(observer.FixtureLines(0), join({{"waiting"},
                                            board(1, passingBoard),
                                            {"board 1 gone", "waiting"},
                                            board(2, passingBoard),
                                            {"ended 2 passed 0 failed 0 interrupted exit 0"}}));
  EXPECT_EQ(observer.FixtureLines(1),
            join({{"waiting"},
                  board(1, passingBoard),
                  {"board 1 gone", "waiting"},
                  board(2, {"found", "attempt 1 of 2", "serial taken", "attempt 1 retried",
                            "attempt 2 of 2", "attempt 2 failed"}),
                  {"ended 1 passed 1 failed 0 interrupted exit 7"}}));
  EXPECT_EQ(observer.StationLines(),
            (std::vector<std::string>{
                "ready 2 ports, sha256 " + sha256,
                "summary; " + config.ports[0] + " 2 passed 0 failed 0 interrupted exit 0; " +
                    config.ports[1] + " 1 passed 1 failed 0 interrupted exit 7; all 3 passed " +
                    "1 failed 0 interrupted exit 7"}));

  // The window operations of each attempt come between its beginning and
  // its end, and show how it went.
  for (int fixture = 0; fixture < 2; ++fixture) {
    bool inAttempt = false;
    std::vector<std::string> lastCaptions;
    for (const std::string& line : observer.FixtureLines(fixture, true)) {
      const bool window = line.rfind(RecordingObserver::kWindowPrefix, 0) == 0;
      EXPECT_TRUE(!window || inAttempt) << fixture << ": " << line;
      if (!window && line.find(" attempt ") != std::string::npos) {
        inAttempt = line.find(" of ") != std::string::npos;
        if (inAttempt) lastCaptions.emplace_back();
      }
      if (line.rfind("window caption ", 0) == 0) lastCaptions.back() = line.substr(15);
    }
    const std::vector<std::string> expected =
        fixture == 0
            ? std::vector<std::string>{texts::kCaptionDisconnected, texts::kCaptionDisconnected}
            : std::vector<std::string>{texts::kCaptionDisconnected, texts::kCaptionVerifyError,
                                       texts::kCaptionVerifyError};
    EXPECT_EQ(lastCaptions, expected) << fixture;
    EXPECT_GT(observer.ProgressValues(fixture), 0) << fixture;
  }

  // The records: every field the log keeps, typed.
  const std::vector<AttemptRecord> goodRecords = observer.Records(0);
  const std::vector<AttemptRecord> faultyRecords = observer.Records(1);
  ASSERT_EQ(goodRecords.size(), 2u);
  ASSERT_EQ(faultyRecords.size(), 3u);
  const std::vector<Step> allSteps = {Step::kConnect, Step::kErase,   Step::kWrite,
                                      Step::kVerify,  Step::kConfirm, Step::kRun};
  for (const AttemptRecord& record : goodRecords) {
    const std::string name = "good board " + std::to_string(record.board);
    EXPECT_EQ(record.port, config.ports[0]) << name;
    EXPECT_EQ(record.result, AttemptResult::kPassed) << name;
    EXPECT_TRUE(record.ok) << name;
    EXPECT_EQ(record.exitStatus, kExitOk) << name;
    EXPECT_EQ(record.deviceId, 10 + record.board - 1) << name;
    EXPECT_EQ(record.attempt, 1) << name;
    EXPECT_EQ(record.attempts, 2) << name;
    EXPECT_EQ(record.steps, allSteps) << name;
    EXPECT_EQ(record.failure, "") << name;
    EXPECT_FALSE(record.serialSpent) << name;
  }
  EXPECT_EQ(goodRecords[0].deviceName, "Fixture board");
  const AttemptRecord& retried = faultyRecords[1];
  const AttemptRecord& failed = faultyRecords[2];
  EXPECT_EQ(faultyRecords[0].result, AttemptResult::kPassed);
  EXPECT_EQ(retried.result, AttemptResult::kRetried);
  EXPECT_EQ(failed.result, AttemptResult::kFailed);
  for (const AttemptRecord* record : {&retried, &failed}) {
    EXPECT_EQ(record->board, 2);
    EXPECT_EQ(record->deviceId, 21);
    EXPECT_FALSE(record->ok);
    EXPECT_EQ(record->exitStatus, kExitVerifyMismatch);
    EXPECT_EQ(record->steps,
              (std::vector<Step>{Step::kConnect, Step::kErase, Step::kWrite, Step::kVerify}));
    EXPECT_NE(record->failure.find("Verify Error at 0x9D000020"), std::string::npos)
        << record->failure;
    // A board keeps its number through its attempts; the last one spends it.
    EXPECT_EQ(record->serial, retried.serial);
  }
  EXPECT_FALSE(retried.serialSpent);
  EXPECT_TRUE(failed.serialSpent);
  EXPECT_EQ(failed.attempt, 2);

  // The serial numbers: one per board, each the one its record carries, all
  // four consecutive from the counter's, which stands past them.
  std::set<uint64_t> serials;
  for (int fixture = 0; fixture < 2; ++fixture) {
    for (const uint64_t serial : observer.Serials(fixture)) serials.insert(serial);
  }
  EXPECT_EQ(serials, (std::set<uint64_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(observer.Serials(0),
            (std::vector<uint64_t>{*goodRecords[0].serial, *goodRecords[1].serial}));
  EXPECT_EQ(observer.Serials(1), (std::vector<uint64_t>{*faultyRecords[0].serial, *failed.serial}));
  EXPECT_EQ(TempFolder::Read(folder / "counter"), "1004\n");

  // Each good board's flash holds the image with its own number in place.
  for (const AttemptRecord& record : goodRecords) {
    const std::vector<uint8_t> flash = good.FlashOf(record.board);
    ASSERT_GE(flash.size(), static_cast<size_t>(kImageBytes)) << record.board;
    std::vector<uint8_t> expected(config.image.ProgramImage.begin(),
                                  config.image.ProgramImage.begin() + kImageBytes);
    const std::string serial = SerialText(*record.serial);
    std::copy(serial.begin(), serial.end(), expected.begin() + kSerialOffset);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin())) << record.board;
  }

  // The log holds each record's line once, whole, and nothing else; every
  // record has the image's name and fingerprint and the time it began.
  std::multiset<std::string> expectedLines;
  for (const auto* records : {&goodRecords, &faultyRecords}) {
    for (const AttemptRecord& record : *records) {
      EXPECT_EQ(record.image, "board.hex");
      EXPECT_EQ(record.sha256, sha256);
      EXPECT_EQ(record.time.back(), 'Z') << record.time;
      expectedLines.insert(AttemptLine(record));
    }
  }
  const std::string log = TempFolder::Read(config.logPath);
  const std::vector<std::string> logLines = Lines(log);
  EXPECT_EQ(std::multiset<std::string>(logLines.begin(), logLines.end()), expectedLines) << log;
  EXPECT_EQ(log.back(), '\n');

  const std::optional<StationSummary> summary = observer.LastSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->all.passed, 3);
  EXPECT_EQ(summary->all.failed, 1);
  EXPECT_EQ(summary->all.exitStatus, kExitVerifyMismatch);
}

// A stop asked for from elsewhere (the dashboard's action) while a board is
// being written: that board finishes and the station ends without waiting
// for another; one asked for before the station is ready ends it before any
// board.
TEST(StationEngine, AStopFromElsewhereFinishesTheBoardsInProgress) {
  // Asks for the stop as the first board's attempt begins, from another
  // thread as the dashboard's server would.
  class StopAtFirstAttempt final : public StationObserver {
   public:
    explicit StopAtFirstAttempt(StationStop& stop) : stop_(stop) {}
    ~StopAtFirstAttempt() override {
      if (asker_.joinable()) asker_.join();
    }
    void AttemptBegun(const FixtureRef&, int, int, int) override {
      if (!asker_.joinable()) asker_ = std::thread([this] { stop_.Request(); });
    }

   private:
    StationStop& stop_;
    std::thread asker_;
  };

  TempFolder folder;
  const SettingsFile settings(folder.Write("station.INI", ""));
  for (const bool early : {false, true}) {
    SimFixture fixture(10);
    StationConfig config;
    config.ports = {fixture.device.Path()};
    config.bitRate = 115200;
    config.readWaitMs = 0;
    config.holdBackMs = 0;
    config.boards = 2;
    config.run = true;
    config.image = Image();
    config.imageFile = "board.hex";
    BoundLink link;
    RecordingObserver observer;
    StationStop stop;
    StopAtFirstAttempt asker(stop);
    if (early) stop.Request();
    const int status = RunStation(config, link, settings, {&observer, &asker}, &stop);
    EXPECT_EQ(status, kExitOk) << early;
    const std::vector<std::string> station = observer.StationLines();
    ASSERT_EQ(station.size(), 3u) << early;
    EXPECT_EQ(station[1], "stop finishing") << early;
    const std::optional<StationSummary> summary = observer.LastSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->all.passed, early ? 0 : 1) << early;
    EXPECT_EQ(summary->all.failed + summary->all.interrupted, 0) << early;
  }
}

// A fixture's adapter pulled out while the fixture waits for a board, and
// plugged in again with a board on it: the observers hear at once that it
// is gone, and why, then that it is back, and the board is flashed as any
// other. The fixture's port is a link the test points at the adapter of
// the moment.
TEST(StationEngine, AnAdapterPulledOutAndPluggedInAgainIsTold) {
  TempFolder folder;
  const SettingsFile settings(folder.Write("station.INI", ""));
  const std::string port = folder / "fixture";
  sim::Config silentLine;
  silentLine.faults.noSync = true;
  auto first = std::make_unique<sim::PtyDevice>(silentLine);
  std::filesystem::create_symlink(first->Path(), port);

  StationConfig config;
  config.ports = {port};
  config.bitRate = 115200;
  config.holdBackMs = 0;
  config.boards = 1;
  config.image = Image();
  BoundLink link;
  RecordingObserver observer;
  int status = -1;
  std::thread station([&] { status = RunStation(config, link, settings, {&observer}); });
  // Whatever happens, the last adapter brings a board, which ends the station.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(observer.WaitForLine(0, "waiting", deadline));
  first.reset();
  std::filesystem::remove(port);
  EXPECT_TRUE(observer.WaitForLine(0, "adapter gone", deadline));
  sim::PtyDevice second;
  std::filesystem::create_symlink(second.Path(), port);
  station.join();

  EXPECT_EQ(status, kExitOk);
  EXPECT_EQ(observer.FixtureLines(0),
            (std::vector<std::string>{
                "waiting",
                "adapter gone: no such device: " + port +
                    " does not exist (is the adapter plugged in? 'flashdesk-cli ports' "
                    "lists the serial ports)",
                "adapter back", "board 1 found", "board 1 attempt 1 of 1",
                "board 1 attempt 1 passed", "ended 1 passed 0 failed 0 interrupted exit 0"}));
}

// Requests a board gets: the version, the erase, the image's eight blocks
// written, then its eight blocks read back (unless one goes unanswered).
constexpr int kFourthBlockReadBack = 14;
constexpr int kSecondBlockReadBack = 12;
// Each line has a board more than its fixture takes, so that a station that
// took the wrong boards for its two still ends.
constexpr int kSpareBoards = 2;

StationConfig SerialStation(const TempFolder& folder, const std::vector<SimFixture*>& fixtures) {
  StationConfig config;
  for (SimFixture* fixture : fixtures) config.ports.push_back(fixture->device.Path());
  config.bitRate = 115200;
  config.readWaitMs = 0;
  config.holdBackMs = 0;
  config.retries = 2;
  config.boards = 2;
  config.run = true;
  config.serial = SerialField{kFlashBase + kSerialOffset, SerialFormat::Decimal, 8, "SN-"};
  config.counterPath = folder / "counter";
  config.logPath = folder / "production.log";
  config.image = Image();
  config.imageFile = "board.hex";
  return config;
}

// A board pulled off its fixture while it is read back is one board, failed
// with its serial number spent: whether the line is still silent when the
// attempt gives up, or another board (another device id) answers by then.
// The next board is a new board with a new number, and it counts as the
// second of the fixture's two. A board that only lost a reply is tried
// again, on the same board.
TEST(StationEngine, ABoardTakenOffMidAttemptIsNeverRetriedOnTheNext) {
  struct Case {
    const char* name;
    std::function<void(sim::Config&)> line;
    std::vector<std::string> events;  // the fixture's, from its first board's second attempt on
    const char* takenOff;             // in the first board's failure; nullptr: not taken off
  };
  const std::vector<std::string> nextBoard = {"board 2 found", "board 2 attempt 1 of 3",
                                              "board 2 serial taken", "board 2 attempt 1 passed"};
  const auto then = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"pulled, the line still silent",
       [](sim::Config& c) {
         c.faults.pullAtRequest = kFourthBlockReadBack;
         c.swap.faultyBoard = 1;
         c.swap.count = kSpareBoards;
         c.swap.awayMs = 2500;
       },
       then({"board 1 attempt 1 failed", "board 1 gone", "waiting"}, nextBoard),
       "board taken off (no answer for 0."},
      {"pulled, another board on in its place",
       [](sim::Config& c) {
         c.faults.pullAtRequest = kFourthBlockReadBack;
         c.swap.faultyBoard = 1;
         c.swap.count = kSpareBoards;
         c.swap.awayMs = 500;
       },
       then({"board 1 attempt 1 failed", "board 1 gone"}, nextBoard),
       "board taken off (device id 21 answers in its place)"},
      {"a lost reply, the same board",
       [](sim::Config& c) {
         c.faults.dropReplyTo = kSecondBlockReadBack;
         c.swap.faultyBoard = 1;
         c.swap.count = kSpareBoards;
       },
       then({"board 1 attempt 1 retried", "board 1 attempt 2 of 3", "board 1 attempt 2 passed",
             "board 1 gone", "waiting"},
            nextBoard),
       nullptr},
  };
  TempFolder folder;
  folder.Write("counter", "1000\n");
  const SettingsFile settings(folder.Write("station.INI", "[DEVICELIST]\n"));
  std::vector<std::unique_ptr<SimFixture>> lines;
  std::vector<SimFixture*> fixtures;
  for (size_t i = 0; i < std::size(cases); ++i) {
    lines.push_back(
        std::make_unique<SimFixture>(static_cast<uint8_t>(10 * (i + 1)), cases[i].line));
    fixtures.push_back(lines.back().get());
  }
  const StationConfig config = SerialStation(folder, fixtures);
  BoundLink link;
  RecordingObserver observer;
  // Every fixture ends on its own after its two boards, the first failed or not.
  const int status = RunStation(config, link, settings, {&observer});
  EXPECT_EQ(status, kExitDeviceFailed);

  std::set<uint64_t> serials;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int index = static_cast<int>(i);
    const int firstId = 10 * (index + 1);
    const std::vector<std::string> head = {"waiting", "board 1 found", "board 1 attempt 1 of 3",
                                           "board 1 serial taken"};
    const bool failed = c.takenOff != nullptr;
    EXPECT_EQ(observer.FixtureLines(index),
              then(then(head, c.events),
                   {std::string("ended ") + (failed ? "1" : "2") + " passed " +
                    (failed ? "1" : "0") + " failed 0 interrupted exit " + (failed ? "1" : "0")}))
        << c.name;
    const std::vector<AttemptRecord> records = observer.Records(index);
    ASSERT_FALSE(records.empty()) << c.name;
    const AttemptRecord& first = records.front();
    EXPECT_EQ(first.deviceId, firstId) << c.name;
    EXPECT_EQ(first.takenOff, failed) << c.name;
    if (failed) {
      EXPECT_EQ(first.result, AttemptResult::kFailed) << c.name;
      EXPECT_TRUE(first.serialSpent) << c.name;
      EXPECT_NE(first.failure.find(c.takenOff), std::string::npos)
          << c.name << ": " << first.failure;
    }
    // Each board its own number; the second board's flash holds its own.
    const AttemptRecord& second = records.back();
    EXPECT_EQ(second.board, 2) << c.name;
    EXPECT_EQ(second.deviceId, firstId + 1) << c.name;
    EXPECT_EQ(second.result, AttemptResult::kPassed) << c.name;
    ASSERT_TRUE(first.serial && second.serial) << c.name;
    EXPECT_NE(*first.serial, *second.serial) << c.name;
    serials.insert({*first.serial, *second.serial});
    const std::vector<uint8_t> flash = fixtures[i]->FlashOf(2);
    const std::string serial = SerialText(*second.serial);
    ASSERT_GE(flash.size(), kSerialOffset + serial.size()) << c.name;
    EXPECT_EQ(std::string(flash.begin() + kSerialOffset,
                          flash.begin() + kSerialOffset + static_cast<long>(serial.size())),
              serial)
        << c.name;
  }
  EXPECT_EQ(serials, (std::set<uint64_t>{1000, 1001, 1002, 1003, 1004, 1005}));
  EXPECT_EQ(TempFolder::Read(folder / "counter"), "1006\n");
  const std::vector<std::string> logLines = Lines(TempFolder::Read(config.logPath));
  EXPECT_EQ(logLines.size(), 7u);  // six boards, one of them tried twice
}

}  // namespace
}  // namespace flashdesk::testing
