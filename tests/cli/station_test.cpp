// The station as a production line runs it: flashdesk-cli station against
// several flashdesk-sim fixtures whose boards are swapped, its production
// log read back by an independent JSON parser (python3), the serial
// numbers found in every board's saved flash; a station killed or stopped
// in the middle of a board; and the refusals made before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "session/tool_version.h"
#include "tests/cli/cli_rig.h"

namespace flashdesk::clitest {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitDeviceFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOpenFailed = 4;
constexpr int kExitNoVersion = 6;
constexpr int kExitVerifyMismatch = 7;
constexpr int kExitFileError = 8;
constexpr int kExitInterrupted = 9;
constexpr int kExitDatabase = 10;

constexpr int kImageLength = 4096;
// The sample leaves block 5 (0xA00 to 0xBFF) erased: the serial number's place.
constexpr uint32_t kSerialAddress = 0x1D000A10;
constexpr size_t kSerialOffset = kSerialAddress - 0x1D000000;
constexpr const char* kSerialPrefix = "SN-";
constexpr int kSerialWidth = 8;
// Longer than the station's three unanswered polls, 100 ms apart, by which
// it tells that a board has gone.
const std::string kSwapAway = "700";

std::string Diagnostics(const Outcome& outcome) {
  return "status " + std::to_string(outcome.status) + "\n--- stdout\n" + outcome.out +
         "--- stderr\n" + outcome.err;
}

std::vector<std::string> SerialOptions(const std::string& counter) {
  return {"--serial-address", "0x1D000A10",  "--serial-format",  "dec",  "--serial-width", "8",
          "--serial-prefix",  kSerialPrefix, "--serial-counter", counter};
}

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string SerialText(uint64_t number) {
  std::string digits = std::to_string(number);
  return kSerialPrefix + std::string(kSerialWidth - digits.size(), '0') + digits;
}

// One line of the production log as python3's json module read it.
struct LogLine {
  std::string port;
  int board = 0;
  int attempt = 0;
  std::string result;
  std::optional<uint64_t> serial;  // none: the attempt took no number
  bool spent = false;
  bool takenOff = false;
  int deviceId = -1;
  std::string sha256;
  std::string steps;
  std::string failure;
};

// Parses every line of the log with python3's json module (which fails on
// any line that is not one JSON object) and hands back the fields.
std::vector<LogLine> ReadLog(const TempFolder& folder, const std::string& log) {
  const std::string script = folder.Write("read_log.py", R"(import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    assert isinstance(r, dict) and line.endswith("\n")
    assert r["time"].endswith("Z") and r["command"] == "station"
    assert r["toolVersion"] == sys.argv[2]
    print("\t".join(str(x) for x in [r["port"], r["board"], r["attempt"], r["result"],
          r.get("serial", ""), int(r.get("serialSpent", False)), r["deviceId"], r["sha256"],
          ",".join(r["steps"]), r["failure"].replace("\t", " "), int(r.get("takenOff", False))]))
)");
  const Outcome parsed = RunProgram({"/usr/bin/python3", script, log, kToolVersion});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  std::vector<LogLine> lines;
  std::istringstream in(parsed.out);
  std::string text;
  while (std::getline(in, text)) {
    std::vector<std::string> f;
    std::istringstream fields(text);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    f.resize(11);
    std::optional<uint64_t> serial;
    if (!f[4].empty()) serial = std::stoull(f[4]);
    lines.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), f[3], serial, f[5] == "1",
                     f[10] == "1", std::stoi(f[6]), f[7], f[8], f[9]});
  }
  return lines;
}

std::string Sha256sum(const std::string& path) {
  const Outcome sum = RunProgram({"/usr/bin/sha256sum", path});
  return sum.out.substr(0, 64);
}

// The image's bytes as writing sends them, from `image --output`.
std::string ImageBytes(const TempFolder& folder, const std::string& hex) {
  const std::string bin = folder / "image.bin";
  const Outcome made = RunCli({"image", hex, "--output", bin});
  if (made.status != 0) throw std::runtime_error("image failed: " + made.All());
  return ReadFile(bin);
}

// Three fixtures, three boards each. The third board of the second fixture
// loses one reply to a block read back: its first attempt fails and it
// passes when tried again. The second board of the third fixture always
// reads one byte back wrong: tried again, it counts as failed with its
// number spent, and the fixture goes on. Every other board is written,
// verified and started with the next serial number.
TEST(Station, SeveralFixturesBoardAfterBoard) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  const std::string image = ImageBytes(folder, hex);
  WriteFile(folder / "counter", "1000\n");
  const std::vector<std::string> swaps = {"--swaps", "2", "--swap-away", kSwapAway};
  Sim f0(folder, "f0", Join({"--device-id", "10"}, swaps));
  // Requests: the version, the erase, eight blocks written, then the reads.
  Sim f1(folder, "f1",
         Join({"--device-id", "20", "--faulty-board", "3", "--drop-reply", "12"}, swaps));
  // The failing board never starts its application: it is taken off after 6 s.
  Sim f2(folder, "f2",
         Join({"--device-id", "30", "--faulty-board", "2", "--wrong-byte-at", "0x20",
               "--swap-after", "6000"},
              swaps));
  const std::string log = folder / "production.log";
  const Outcome outcome =
      RunCli(Join({"--port", f0.Path(), "--port", f1.Path(), "--port", f2.Path(), "--quiet",
                   "station", hex, "--run", "--boards", "3", "--retries", "1", "--log", log},
                  SerialOptions(folder / "counter")));
  // The status is that of the failed board: a verify mismatch.
  EXPECT_EQ(outcome.status, kExitVerifyMismatch) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, f0.Path() + ": 3 passed, 0 failed")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, f1.Path() + ": 3 passed, 0 failed")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, f2.Path() + ": 2 passed, 1 failed")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "all ports: 8 passed, 1 failed")) << Diagnostics(outcome);

  // One line per attempt: nine boards, two of them tried twice.
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 11u) << ReadFile(log);
  std::map<std::pair<std::string, int>, std::vector<LogLine>> boards;
  for (const LogLine& line : lines) boards[{line.port, line.board}].push_back(line);
  ASSERT_EQ(boards.size(), 9u);
  const std::pair<std::string, int> retriedBoard{f1.Path(), 3};
  const std::pair<std::string, int> failedBoard{f2.Path(), 2};
  const std::map<std::string, int> deviceBase = {{f0.Path(), 10}, {f1.Path(), 20}, {f2.Path(), 30}};
  const std::string sha256 = Sha256sum(folder / "image.bin");
  std::set<uint64_t> serials;
  for (const auto& [board, attempts] : boards) {
    const std::string name = board.first + " board " + std::to_string(board.second);
    const bool triedTwice = board == retriedBoard || board == failedBoard;
    ASSERT_EQ(attempts.size(), triedTwice ? 2u : 1u) << name;
    for (size_t i = 0; i < attempts.size(); ++i) {
      const LogLine& line = attempts[i];
      EXPECT_EQ(line.attempt, static_cast<int>(i + 1)) << name;
      EXPECT_EQ(line.sha256, sha256) << name;
      EXPECT_EQ(line.deviceId, deviceBase.at(board.first) + board.second - 1) << name;
      // A board keeps its number through its attempts.
      EXPECT_EQ(line.serial, attempts[0].serial) << name;
      const bool last = i + 1 == attempts.size();
      const char* result = !last ? "retried" : board == failedBoard ? "failed" : "passed";
      EXPECT_EQ(line.result, result) << name << ": " << line.failure;
      EXPECT_EQ(line.spent, last && board == failedBoard) << name;
    }
    if (!triedTwice) {
      EXPECT_EQ(attempts[0].steps, "connect,erase,write,verify,confirm,run") << name;
    }
    ASSERT_TRUE(attempts[0].serial) << name;
    serials.insert(*attempts[0].serial);
  }
  EXPECT_TRUE(Contains(boards[failedBoard][0].failure, "Verify Error at 0x9D000020"))
      << boards[failedBoard][0].failure;
  EXPECT_EQ(boards[retriedBoard][0].steps, "connect,erase,write,verify");

  // Nine numbers, one per board, consecutive from the counter's; the
  // counter stands past them.
  ASSERT_EQ(serials.size(), 9u);
  EXPECT_EQ(*serials.begin(), 1000u);
  EXPECT_EQ(*serials.rbegin(), 1008u);
  EXPECT_EQ(ReadFile(folder / "counter"), "1009\n");

  // Each passed board's flash holds the image with its own number in place.
  std::map<std::string, Sim*> sims = {{f0.Path(), &f0}, {f1.Path(), &f1}, {f2.Path(), &f2}};
  for (const auto& [board, attempts] : boards) {
    if (board == failedBoard) continue;
    const uint64_t serial = *attempts[0].serial;
    const std::string flash = sims[board.first]->BoardFlash(board.second);
    ASSERT_GE(flash.size(), image.size()) << board.first << " board " << board.second;
    std::string expected = image;
    expected.replace(kSerialOffset, SerialText(serial).size(), SerialText(serial));
    EXPECT_TRUE(flash.compare(0, expected.size(), expected) == 0)
        << board.first << " board " << board.second << ": " << flash.substr(kSerialOffset, 11);
  }
}

// Every line of a production log or of the --json output, with the time and
// the seconds of each attempt left out, keys sorted, lines sorted: what two
// runs of one station must have alike.
std::string Comparable(const TempFolder& folder, const std::string& lines) {
  const std::string script = folder.Write("comparable.py", R"(import json, sys
rows = []
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    r.pop("time", None)
    r.pop("seconds", None)
    rows.append(json.dumps(r, sort_keys=True))
print("\n".join(sorted(rows)))
)");
  const Outcome parsed = RunProgram({"/usr/bin/python3", script, folder.Write("lines", lines)});
  EXPECT_EQ(parsed.status, 0) << parsed.err << lines;
  return parsed.out;
}

// A line's station file, kept beside its firmware with paths relative to
// it and read from another folder, runs the same station as the command
// line it stands for: the same log and the same --json lines, but for the
// times.
TEST(Station, AStationFileRunsAsItsCommandLine) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "line");
  const std::string line = folder / "line";
  MakeSample(folder, "line/firmware.hex", kImageLength);
  const std::string f0 = folder / "f0";
  const std::string f1 = folder / "f1";
  folder.Write("line/station.toml", "port = [\"" + f0 + "\", \"" + f1 + R"("]
baud = 115200
read-wait = 0
hold-back = 0
json = true
quiet = true

[station]
file = "firmware.hex"
run = true
retries = 1
boards = 1
log = "production.log"
serial-address = 0x1D000A10
serial-format = "dec"
serial-width = 8
serial-prefix = "SN-"
serial-counter = "counter"
)");
  const std::vector<std::string> commandLine = Join({"--port",
                                                     f0,
                                                     "--port",
                                                     f1,
                                                     "--baud",
                                                     "115200",
                                                     "--read-wait",
                                                     "0",
                                                     "--hold-back",
                                                     "0",
                                                     "--json",
                                                     "--quiet",
                                                     "station",
                                                     line + "/firmware.hex",
                                                     "--run",
                                                     "--retries",
                                                     "1",
                                                     "--boards",
                                                     "1",
                                                     "--log",
                                                     line + "/production.log"},
                                                    SerialOptions(line + "/counter"));
  std::vector<std::string> logs;
  std::vector<std::string> outs;
  for (const auto& args :
       {std::vector<std::string>{"--config", "line/station.toml", "station"}, commandLine}) {
    WriteFile(line + "/counter", "1000\n");
    std::filesystem::remove(line + "/production.log");
    Sim first(folder, "f0", {"--device-id", "10"});
    // Its board fails before it could take a number, so the first fixture's
    // board takes the same one in both runs.
    Sim second(folder, "f1", {"--device-id", "20", "--version-bytes", "3"});
    const Outcome outcome = RunCli(args, folder.Path().string());
    EXPECT_EQ(outcome.status, kExitNoVersion) << Diagnostics(outcome);
    logs.push_back(Comparable(folder, ReadFile(line + "/production.log")));
    outs.push_back(Comparable(folder, outcome.out));
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(outs[0], outs[1]);
  // Three attempts: one board passed with its number, one tried twice.
  EXPECT_EQ(std::count(logs[0].begin(), logs[0].end(), '\n'), 3) << logs[0];
  EXPECT_TRUE(Contains(logs[0], "\"serial\": 1000")) << logs[0];
  EXPECT_EQ(ReadFile(line + "/counter"), "1001\n");
}

// A board that fails before it takes its number (here: no valid version
// reply) is tried again like any other, and spends no number.
TEST(Station, ABoardThatFailsBeforeItsNumberIsTriedAgain) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "5\n");
  Sim fixture(folder, "f0", {"--version-bytes", "3"});
  const std::string log = folder / "production.log";
  const Outcome outcome = RunCli(Join({"--port", fixture.Path(), "--quiet", "station", hex,
                                       "--boards", "1", "--retries", "1", "--log", log},
                                      SerialOptions(folder / "counter")));
  EXPECT_EQ(outcome.status, kExitNoVersion) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "board 1: FAILED, 0.")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "attempt 2: No firmware version")) << Diagnostics(outcome);
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log);
  EXPECT_EQ(lines[0].result, "retried");
  EXPECT_EQ(lines[1].result, "failed");
  for (const LogLine& line : lines) EXPECT_FALSE(line.serial) << line.failure;
  EXPECT_EQ(ReadFile(folder / "counter"), "5\n");
}

// A board pulled in the middle of its write, the next one put on before the
// write gives up on it: the retry would have written the pulled board's
// number into the next board. The pulled board is one failed board, its
// number spent and its device id logged; the operator reads that it was
// taken off and which device id answers in its place, and is not asked to
// take it off; and with --boards 1 the station ends with it instead of
// counting the next board as its one.
TEST(Station, ABoardPulledMidWriteIsOneFailedBoard) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "800\n");
  // Requests: the version, the erase, then the blocks: the fifth never
  // arrives (a later one when a version request was asked again on a loaded
  // machine, so the block it names is not checked).
  Sim fixture(
      folder, "f0",
      {"--swaps", "1", "--swap-away", kSwapAway, "--faulty-board", "1", "--pull-at-request", "7"});
  const std::string log = folder / "production.log";
  const Outcome outcome = RunCli(Join({"--port", fixture.Path(), "--read-wait", "0", "station", hex,
                                       "--run", "--boards", "1", "--log", log},
                                      SerialOptions(folder / "counter")));
  EXPECT_EQ(outcome.status, kExitDeviceFailed) << Diagnostics(outcome);
  EXPECT_FALSE(Contains(outcome.out, "take the board off")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "board 1: FAILED, serial 800, device id 42, "))
      << Diagnostics(outcome);
  EXPECT_TRUE(
      Contains(outcome.out, "(serial number spent): Failed to write device...: no reply to block "))
      << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "; board taken off (device id 43 answers in its place)"))
      << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "all ports: 0 passed, 1 failed")) << Diagnostics(outcome);
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
  EXPECT_EQ(lines[0].result, "failed");
  EXPECT_EQ(lines[0].deviceId, 42);
  EXPECT_EQ(lines[0].serial, 800u);
  EXPECT_TRUE(lines[0].spent);
  EXPECT_TRUE(lines[0].takenOff);
  EXPECT_EQ(lines[0].steps, "connect,erase,write");
  EXPECT_EQ(ReadFile(folder / "counter"), "801\n");
  // The board put on in its place was never written.
  EXPECT_EQ(fixture.BoardFlash(2).substr(kSerialOffset, 11), std::string(11, '\xFF'));
}

// A board whose erase takes longer than the erase is waited for stays
// silent until it is done: it is still the same board, one failed attempt
// with one number spent, and the next board is the one put on after it is
// taken off.
TEST(Station, ABoardBusyInALongEraseIsOneBoard) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "100\n");
  // The erase is waited for some 6 s; the first board is busy 2 s more and
  // stays on until 10 s after it came.
  Sim fixture(
      folder, "f0",
      {"--erase-ms", "8000", "--swaps", "1", "--swap-after", "10000", "--swap-away", kSwapAway});
  const std::string log = folder / "production.log";
  const Outcome outcome =
      RunCli(Join({"--port", fixture.Path(), "--read-wait", "0", "--quiet", "station", hex,
                   "--retries", "0", "--boards", "2", "--log", log},
                  SerialOptions(folder / "counter")));
  EXPECT_EQ(outcome.status, kExitDeviceFailed) << Diagnostics(outcome);
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].board, i + 1) << ReadFile(log);
    EXPECT_EQ(lines[i].deviceId, 42 + i) << ReadFile(log);
    EXPECT_EQ(lines[i].serial, 100u + static_cast<uint64_t>(i)) << ReadFile(log);
    EXPECT_TRUE(Contains(lines[i].failure, "no reply to the erase")) << lines[i].failure;
  }
  EXPECT_EQ(ReadFile(folder / "counter"), "102\n");
}

// The last numbers a counter gives (from 2^63 up) are the same digits on
// the terminal, in the log, in the JSON lines and in the board's flash; a
// counter that then holds the most a counter can is refused at start, with
// the limit named, before any port is opened.
TEST(Station, TheLastNumbersOfACounterAreTheSameEverywhereThenRefused) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  const std::string counter = folder / "counter";
  WriteFile(counter, "18446744073709551614\n");
  const std::vector<std::string> serial = {
      "--serial-address", "0x1D000A10", "--serial-format",  "dec",
      "--serial-width",   "20",         "--serial-counter", counter};
  const std::string log = folder / "production.log";
  {
    Sim fixture(folder, "f0");
    const Outcome outcome = RunCli(Join({"--port", fixture.Path(), "--read-wait", "0", "--json",
                                         "station", hex, "--boards", "1", "--log", log},
                                        serial));
    ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.All(), "board 1: PASSED, serial 18446744073709551614,"))
        << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.out, "\"serial\":18446744073709551614,")) << outcome.out;
    const std::vector<LogLine> lines = ReadLog(folder, log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].serial, 18446744073709551614u);
    EXPECT_EQ(fixture.Flash().substr(kSerialOffset, 20), "18446744073709551614");
  }
  EXPECT_EQ(ReadFile(counter), "18446744073709551615\n");
  const Outcome refused =
      RunCli(Join({"--port", folder / "no-such-port", "station", hex, "--log", log}, serial));
  EXPECT_EQ(refused.status, kExitFileError) << Diagnostics(refused);
  EXPECT_TRUE(Contains(refused.err, "used up: the serial counter " + counter +
                                        " holds 18446744073709551615, the most a counter can hold"))
      << Diagnostics(refused);
  EXPECT_FALSE(Contains(refused.All(), "cannot open")) << Diagnostics(refused);
  EXPECT_EQ(ReadFile(counter), "18446744073709551615\n");
}

// Paced slowly, so that a signal or a kill lands while a block is written.
const std::vector<std::string> kSlowLine = {"--baud", "19200"};
// On a terminal, a fixture's progress line names the step its board is in.
const std::string kWriting = "board 1: Programming";

// A station killed in the middle of a write has already advanced the
// counter past the number it took; started again it gives the next one.
TEST(Station, KilledMidWriteNeverGivesANumberTwice) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "77\n");
  Sim fixture(folder, "f0", kSlowLine);
  const std::string log = folder / "production.log";
  const auto args = Join({kCliPath, "--port", fixture.Path(), "--baud", "19200", "station", hex,
                          "--boards", "1", "--log", log},
                         SerialOptions(folder / "counter"));
  {
    Child station(args, "", ChildOutput::Terminal);
    ASSERT_TRUE(station.Collect(std::chrono::steady_clock::now() + kProgramDeadline, kWriting))
        << station.out;
    station.Signal(SIGKILL);
    EXPECT_EQ(station.Wait(), -1);
  }
  EXPECT_EQ(ReadFile(folder / "counter"), "78\n");
  EXPECT_EQ(ReadFile(log), "");  // killed before the attempt ended

  // Started again, the half-written board gets the next number.
  const Outcome again = RunProgram(args);
  ASSERT_EQ(again.status, kExitOk) << Diagnostics(again);
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].serial, 78u);
  EXPECT_EQ(lines[0].result, "passed");
  EXPECT_EQ(ReadFile(folder / "counter"), "79\n");
  EXPECT_EQ(fixture.Flash().substr(kSerialOffset, 11), SerialText(78));
}

// Ctrl-C in the middle of a write lets the board finish; a second one
// interrupts it, and the summary and the log say so. A hang-up (the
// terminal or the ssh session closed) asks as the first Ctrl-C does, so the
// board in progress is finished and recorded rather than cut off with its
// number spent.
TEST(Station, CtrlCMidWriteFinishesTheBoardAndASecondInterruptsIt) {
  struct Case {
    std::vector<int> signals;
    int status;
    const char* result;
    const char* summary;
  };
  const Case cases[] = {
      {{SIGINT}, kExitOk, "passed", "all ports: 1 passed, 0 failed"},
      {{SIGINT, SIGINT},
       kExitInterrupted,
       "interrupted",
       "all ports: 0 passed, 0 failed, 1 interrupted"},
      {{SIGHUP}, kExitOk, "passed", "all ports: 1 passed, 0 failed"},
  };
  for (const auto& c : cases) {
    const bool twice = c.signals.size() == 2;
    SCOPED_TRACE(std::string(c.signals[0] == SIGHUP ? "a hang-up" : "Ctrl-C") +
                 (twice ? " twice" : ""));
    TempFolder folder;
    const std::string hex = MakeSample(folder, "image.hex", kImageLength);
    WriteFile(folder / "counter", "5\n");
    Sim fixture(folder, "f0", kSlowLine);
    const std::string log = folder / "production.log";
    Child station(
        Join({kCliPath, "--port", fixture.Path(), "--baud", "19200", "station", hex, "--log", log},
             SerialOptions(folder / "counter")),
        "", ChildOutput::Terminal);
    const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
    ASSERT_TRUE(station.Collect(deadline, kWriting)) << station.out;
    station.Signal(c.signals[0]);
    if (twice) {
      ASSERT_TRUE(station.Collect(deadline, "station stopping")) << station.out;
      station.Signal(c.signals[1]);
    }
    station.Collect(deadline);
    const int status = station.Wait();
    EXPECT_EQ(status, c.status) << station.out << station.err;
    EXPECT_TRUE(Contains(station.out, "Station summary:")) << station.out;
    EXPECT_TRUE(Contains(station.out, c.summary)) << station.out;
    const std::vector<LogLine> lines = ReadLog(folder, log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].result, c.result);
    EXPECT_EQ(lines[0].serial, 5u);
    EXPECT_EQ(lines[0].spent, twice);
    if (twice) {
      EXPECT_TRUE(Contains(station.out, "board 1: INTERRUPTED, serial 5")) << station.out;
      // The failure names the interruption, not the time-outs it caused.
      EXPECT_TRUE(
          Contains(lines[0].failure, "interrupted by a second Ctrl-C or SIGTERM during the write"))
          << lines[0].failure;
      EXPECT_FALSE(Contains(lines[0].failure, "polls")) << lines[0].failure;
    } else {
      EXPECT_EQ(lines[0].failure, "");
    }
  }
}

// SIGTERM while the fixtures wait for boards ends the station at once, with
// its summary.
TEST(Station, SigtermWhileWaitingEndsWithTheSummary) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  Sim silent(folder, "f0", {"--no-sync"});
  Child station({kCliPath, "--port", silent.Path(), "station", hex}, "");
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  ASSERT_TRUE(station.Collect(deadline, "waiting for boards")) << station.out << station.err;
  station.Signal(SIGTERM);
  station.Collect(deadline);
  EXPECT_EQ(station.Wait(), kExitOk) << station.out << station.err;
  EXPECT_TRUE(Contains(station.out, silent.Path() + ": 0 passed, 0 failed")) << station.out;
}

// An adapter pulled out while its fixture waits for a board is reported at
// once, and so is its return, with the prompt again; the board that came
// with it is flashed.
TEST(Station, AnAdapterPulledOutAndPluggedInAgainIsReported) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  auto silent = std::make_unique<Sim>(folder, "f0", std::vector<std::string>{"--no-sync"});
  const std::string port = silent->Path();
  const std::string prefix = "[" + port + "] ";
  Child station({kCliPath, "--port", port, "station", hex, "--boards", "1"}, "");
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  ASSERT_TRUE(station.Collect(deadline, prefix + "plug in the next board\n")) << station.out;
  silent.reset();  // its link goes with it
  ASSERT_TRUE(station.Collect(deadline, prefix + "adapter gone")) << station.out;
  Sim board(folder, "f0");
  station.Collect(deadline);
  EXPECT_EQ(station.Wait(), kExitOk) << station.out << station.err;
  EXPECT_TRUE(Contains(station.out, prefix + "adapter gone: no such device: " + port +
                                        " does not exist (is the adapter plugged in?"))
      << station.out;
  EXPECT_TRUE(Contains(station.out, prefix + "adapter back: plug in the next board\n" + prefix +
                                        "board 1: flashing\n" + prefix + "board 1: PASSED"))
      << station.out;
}

// Everything that would make a board wrong or a number unsafe is refused
// before a port is even opened: the port given here does not exist, and
// the refusal is not about it.
TEST(Station, RefusesBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::vector<std::string> serial;  // the serial options besides the counter
    const char* counter;              // its contents; nullptr: no file
    bool counterUnwritable;
    bool logIsFolder;
    int status;
    const char* refusal;
  };
  const std::vector<std::string> u32 = {"--serial-format", "u32le"};
  const auto at = [&](const char* address) { return Join({"--serial-address", address}, u32); };
  const Case cases[] = {
      {"below the window", at("0x1C000000"), "1", false, false, kExitUsage,
       "outside program flash"},
      {"the wire address", at("0x9D000A10"), "1", false, false, kExitUsage,
       "give the physical address 0x1D000A10"},
      {"across the image end", at("0x1D000FFE"), "1", false, false, kExitUsage,
       "runs past the image's end at 0x1D001000"},
      {"over the HEX data", at("0x1D0009FE"), "1", false, false, kExitUsage,
       "overlaps data of the HEX file"},
      {"counter missing", at("0x1D000A10"), nullptr, false, false, kExitFileError,
       "create it holding the first number"},
      {"counter cannot be written", at("0x1D000A10"), "1", true, false, kExitFileError,
       "cannot be written"},
      {"counter past the field", at("0x1D000A10"), "4294967296", false, false, kExitFileError,
       "holds 4294967296, more than the field holds (4294967295)"},
      {"counter past the last number", Join(at("0x1D000A10"), {"--last-serial", "5"}), "6", false,
       false, kExitFileError, "holds 6, more than the station's last serial number (5)"},
      {"log cannot be written", at("0x1D000A10"), "1", false, true, kExitFileError,
       "is a folder, not a regular file"},
      {"ASCII without width",
       {"--serial-address", "0x1D000A10", "--serial-format", "dec"},
       "1",
       false,
       false,
       kExitUsage,
       "need --serial-width"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string hex = MakeSample(folder, "image.hex", kImageLength);
    const std::string counter = folder / "counter";
    if (c.counter) WriteFile(counter, c.counter);
    if (c.counterUnwritable) std::filesystem::create_directory(counter + ".tmp");
    const std::string log = folder / "log";
    if (c.logIsFolder) std::filesystem::create_directory(log);
    const Outcome outcome = RunCli(
        Join(Join({"--port", folder / "no-such-port", "station", hex, "--log", log}, c.serial),
             {"--serial-counter", counter}));
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, c.refusal)) << c.name << "\n" << Diagnostics(outcome);
    EXPECT_FALSE(Contains(outcome.All(), "cannot open " + folder / "no-such-port")) << c.name;
    if (c.counter) {
      EXPECT_EQ(ReadFile(counter), c.counter) << c.name;
    }
  }
  // With everything else right, the port is what stops it.
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  const Outcome noPort = RunCli({"--port", folder / "no-such-port", "station", hex});
  EXPECT_EQ(noPort.status, kExitOpenFailed) << Diagnostics(noPort);
}

// A log that can no longer be written stops the station before the next
// board, with the reason. Here the log has reached the file size limit
// (ulimit -f), which would end the tool at its first line unless the tool
// takes the failed write as the error it is.
TEST(Station, ALogThatCannotBeWrittenStopsBeforeTheNextBoard) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  const std::string log = folder.Write("production.log", std::string(1023, 'x') + "\n");
  Sim fixture(folder, "f0", {"--swaps", "1", "--swap-away", kSwapAway});
  // 1 KiB: the log holds it all.
  const Outcome outcome =
      RunProgram({"/bin/bash", "-c", "ulimit -f 1; exec \"$0\" \"$@\"", kCliPath, "--port",
                  fixture.Path(), "--quiet", "station", hex, "--run", "--log", log});
  EXPECT_EQ(outcome.status, kExitFileError) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(
      outcome.out, "station stopped: cannot write the production log " + log + ": File too large"))
      << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "board 1: PASSED")) << Diagnostics(outcome);
  EXPECT_FALSE(Contains(outcome.out, "board 2")) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "all ports: 1 passed, 0 failed")) << Diagnostics(outcome);
  EXPECT_EQ(ReadFile(log), std::string(1023, 'x') + "\n");
}

// A log that takes only part of a line (a full disk; here a file size
// limit) is left ending with its last whole line, and the lost line goes to
// standard error. A log that ends in the middle of a line (cut short by a
// power loss) gets a line end before the next line, so that line stays
// whole: a second station appends to the same log once there is room.
TEST(Station, ALineTheLogCannotTakeWholeIsCutOffAndShown) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "1000\n");
  const std::string torn = "{\"time\":\"" + std::string(1800, 'x');
  const std::string log = folder / "production.log";
  WriteFile(log, torn);
  Sim fixture(folder, "f0", {"--swaps", "1", "--swap-away", kSwapAway});
  const auto args = Join(
      {"--port", fixture.Path(), "--quiet", "station", hex, "--run", "--boards", "1", "--log", log},
      SerialOptions(folder / "counter"));
  // 2 KiB at the most: the torn line and its line end fit, a whole log line
  // does not.
  const Outcome limited =
      RunProgram(Join({"/bin/bash", "-c", "ulimit -f 2; exec \"$0\" \"$@\"", kCliPath}, args));
  EXPECT_EQ(limited.status, kExitFileError) << Diagnostics(limited);
  EXPECT_TRUE(Contains(limited.out, "station stopped: cannot write the production log"))
      << Diagnostics(limited);
  EXPECT_TRUE(Contains(limited.err, "not in the production log: {\"time\":")) << limited.err;
  EXPECT_TRUE(Contains(limited.err, "\"serial\":1000,")) << limited.err;
  EXPECT_EQ(ReadFile(log), torn + "\n");

  const Outcome again = RunCli(args);
  ASSERT_EQ(again.status, kExitOk) << Diagnostics(again);
  const std::string text = ReadFile(log);
  ASSERT_EQ(text.compare(0, torn.size() + 1, torn + "\n"), 0) << text;
  const std::string rest = folder.Write("rest.log", text.substr(torn.size() + 1));
  const std::vector<LogLine> lines = ReadLog(folder, rest);
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_EQ(lines[0].serial, 1001u);
  EXPECT_EQ(lines[0].result, "passed");
}

// A fixture behind a USB adapter that holds replies back longer than the
// link's read time-out: the station is told the hold-back with --hold-back,
// as the device commands are, and reads each reply once it is whole.
TEST(Station, TakesTheAdaptersHoldBack) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  Sim fixture(folder, "f0", {"--baud", "115200", "--hold-back", "16"});
  const Outcome outcome = RunCli({"--port", fixture.Path(), "--hold-back", "16", "--quiet",
                                  "station", hex, "--boards", "1", "--retries", "0"});
  EXPECT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  EXPECT_TRUE(Contains(outcome.out, "board 1: PASSED")) << Diagnostics(outcome);
}

// The device commands' --json results carry the log's fields that apply to
// them: the time, the steps, the image's SHA-256 and the tool's version;
// the station's JSON lines end with a summary that names the image and the
// tool too.
TEST(Station, JsonResultsCarryTheLogFields) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  ImageBytes(folder, hex);
  const std::string sha256 = Sha256sum(folder / "image.bin");
  Sim fixture(folder, "f0");
  const Outcome outcome = RunCli({"--port", fixture.Path(), "--json", "write", hex});
  ASSERT_EQ(outcome.status, kExitOk) << Diagnostics(outcome);
  const std::string result = folder.Write("result.json", outcome.out);
  const Outcome fields =
      RunProgram({"/usr/bin/python3", "-c",
                  "import json,sys; r=json.loads(open(sys.argv[1]).read()); "
                  "print(r['sha256'], ','.join(r['steps']), r['time'][-1], r['deviceId'], "
                  "repr(r['failure']), r['toolVersion'])",
                  result});
  EXPECT_EQ(fields.out,
            sha256 + " connect,erase,write,verify,confirm Z 42 '' " + kToolVersion + "\n")
      << fields.err << outcome.out;

  const Outcome station = RunCli(
      {"--port", fixture.Path(), "--json", "station", hex, "--boards", "1", "--retries", "0"});
  ASSERT_EQ(station.status, kExitOk) << Diagnostics(station);
  const std::string lines = folder.Write("station.json", station.out);
  const Outcome summary = RunProgram(
      {"/usr/bin/python3", "-c",
       "import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; "
       "assert all(x['toolVersion'] == sys.argv[2] for x in r); "
       "s=r[-1]; print(len(r), s['summary'], s['passed'], s['sha256'], s['toolVersion'])",
       lines, kToolVersion});
  EXPECT_EQ(summary.out, "2 True 1 " + sha256 + " " + kToolVersion + "\n")
      << summary.err << station.out;
}

// What lies at the counter's and the log's names, or at the counter's
// helpers' names, is looked at before a port is opened (the port here does
// not exist): a named pipe or a device is no counter and no log, a link at
// the lock's name is never followed, and one at the temporary's name is
// removed, never written through.
TEST(Station, RefusesWhatIsNoRegularFileBeforeAnyPort) {
  const struct {
    const char* name;
    std::function<void(const TempFolder&, const std::string& counter, const std::string& log)>
        plant;
    int status;
    const char* text;  // in standard error; COUNTER and LOG stand for their paths
  } cases[] = {
      {"the counter is a named pipe",
       [](auto&, auto& counter, auto&) { ::mkfifo(counter.c_str(), 0600); }, kExitFileError,
       "station refused: the serial counter COUNTER is a named pipe, not a regular file"},
      {"the log is a named pipe",
       [](auto&, auto& counter, auto& log) {
         WriteFile(counter, "1\n");
         ::mkfifo(log.c_str(), 0600);
       },
       kExitFileError,
       "station refused: the production log LOG is a named pipe, not a regular file"},
      {"the log is a device",
       [](auto&, auto& counter, auto& log) {
         WriteFile(counter, "1\n");
         std::filesystem::create_symlink("/dev/full", log);
       },
       kExitFileError, "station refused: the production log LOG is a device, not a regular file"},
      {"the counter's lock is a link to a missing file",
       [](const TempFolder& folder, auto& counter, auto&) {
         WriteFile(counter, "1\n");
         std::filesystem::create_symlink(folder / "made-there", counter + ".lock");
       },
       kExitFileError, "station refused: the lock file COUNTER.lock is not a regular file"},
      {"the counter's temporary is a link to a file",
       [](const TempFolder& folder, auto& counter, auto&) {
         WriteFile(counter, "1\n");
         WriteFile(folder / "victim", "precious");
         std::filesystem::create_symlink(folder / "victim", counter + ".tmp");
       },
       kExitOpenFailed, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string hex = MakeSample(folder, "image.hex", kImageLength);
    const std::string counter = folder / "counter";
    const std::string log = folder / "production.log";
    c.plant(folder, counter, log);
    const Outcome outcome = RunCli(Join(
        {"--port", folder / "no-such-port", "station", hex, "--log", log}, SerialOptions(counter)));
    std::string text = c.text;
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{"COUNTER", counter}, {"LOG", log}}) {
      if (const size_t at = text.find(name); at != std::string::npos) {
        text.replace(at, name.size(), path);
      }
    }
    EXPECT_EQ(outcome.status, c.status) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, text)) << text << "\n" << Diagnostics(outcome);
    EXPECT_FALSE(std::filesystem::exists(folder / "made-there"));
    if (std::filesystem::exists(folder / "victim")) {
      EXPECT_EQ(ReadFile(folder / "victim"), "precious");
    }
  }
}

// A station refused at start still gives a script reading --json one line:
// the failure object of the other commands, with the status it exits with
// and the words standard error shows.
TEST(Station, ARefusalUnderJsonIsOneFailureLine) {
  const struct {
    const char* name;
    std::vector<std::string> options;  // FOLDER stands for the test's folder
    int status;
    const char* refusal;
  } cases[] = {
      {"the counter is missing", Join({"--log", "FOLDER/log"}, SerialOptions("FOLDER/counter")),
       kExitFileError, "create it holding the first number"},
      {"the dashboard cannot listen",
       {"--dashboard", "192.0.2.1:8080"},
       kExitOpenFailed,
       "the dashboard cannot listen on 192.0.2.1:8080"},
      {"the database file is missing",
       {"--log", "FOLDER/log", "--database-file", "FOLDER/missing.connection"},
       kExitDatabase,
       "FOLDER/missing.connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string hex = MakeSample(folder, "image.hex", kImageLength);
    const auto placed = [&](std::string text) {
      if (const size_t at = text.find("FOLDER"); at != std::string::npos) {
        text.replace(at, 6, folder.Path().string());
      }
      return text;
    };
    std::vector<std::string> args = {"--port", folder / "no-such-port", "--json", "station", hex};
    for (const std::string& option : c.options) args.push_back(placed(option));
    const Outcome outcome = RunCli(args);
    const std::string refusal = placed(c.refusal);
    EXPECT_EQ(outcome.status, c.status) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, "flashdesk-cli: station refused: ")) << Diagnostics(outcome);
    EXPECT_TRUE(Contains(outcome.err, refusal)) << Diagnostics(outcome);
    const std::string lines = folder.Write("out.json", outcome.out);
    const Outcome parsed = RunProgram(
        {"/usr/bin/python3", "-c",
         "import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; assert len(r) == 1; "
         "r=r[0]; print(r['command'], r['ok'], r['exit'], list(r)[-1], r['toolVersion']); "
         "print(r['error'])",
         lines});
    ASSERT_EQ(parsed.status, 0) << parsed.err << Diagnostics(outcome);
    EXPECT_TRUE(Contains(parsed.out, "station False " + std::to_string(c.status) + " toolVersion " +
                                         kToolVersion + "\nstation refused: "))
        << parsed.out;
    EXPECT_TRUE(Contains(parsed.out, refusal)) << parsed.out;
  }
}

// The production log removed while the station runs: the next board's line
// goes to the log made again by its name, the station says so, and the
// summary counts it.
TEST(Station, ALogRemovedMidRunIsMadeAgainByItsName) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  Sim fixture(folder, "f0", {"--swaps", "1", "--swap-away", kSwapAway});
  const std::string log = folder / "production.log";
  Child station({kCliPath, "--port", fixture.Path(), "--quiet", "station", hex, "--run", "--boards",
                 "2", "--log", log},
                "");
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  // The next board comes after the line has been silent for a while.
  ASSERT_TRUE(station.Collect(deadline, "board 1: PASSED")) << station.out << station.err;
  ASSERT_EQ(ReadLog(folder, log).size(), 1u);
  std::filesystem::remove(log);
  station.Collect(deadline);
  EXPECT_EQ(station.Wait(), kExitOk) << station.out << station.err;
  const std::string said = "the production log " + log + " was removed or renamed away";
  EXPECT_TRUE(Contains(station.out, said)) << station.out;
  EXPECT_EQ(station.out.find(said), station.out.rfind(said)) << "said more than once";
  EXPECT_TRUE(Contains(station.out, "production log opened again by its name: 1 time"))
      << station.out;
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
  EXPECT_EQ(lines[0].board, 2);
  EXPECT_EQ(lines[0].result, "passed");
}

// The reader of the station's output goes away in the middle of a board
// (Ctrl-C on `station | tee`, a pager closed): the station is not ended by
// the broken pipe; it ends as after the first Ctrl-C, the board finished
// and its line in the log.
TEST(Station, AReaderThatGoesAwayEndsTheStationWithTheBoardRecorded) {
  TempFolder folder;
  const std::string hex = MakeSample(folder, "image.hex", kImageLength);
  WriteFile(folder / "counter", "5\n");
  Sim fixture(folder, "f0", kSlowLine);
  const std::string log = folder / "production.log";
  Child station(
      Join({kCliPath, "--port", fixture.Path(), "--baud", "19200", "station", hex, "--log", log},
           SerialOptions(folder / "counter")),
      "");
  const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
  // The board has begun; the station's next line is its result.
  ASSERT_TRUE(station.Collect(deadline, "] board 1: flashing")) << station.out << station.err;
  station.CloseOutput();
  station.Collect(deadline);
  EXPECT_EQ(station.Wait(), kExitOk) << station.err;
  const std::vector<LogLine> lines = ReadLog(folder, log);
  ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
  EXPECT_EQ(lines[0].result, "passed");
  EXPECT_EQ(lines[0].serial, 5u);
  EXPECT_EQ(ReadFile(folder / "counter"), "6\n");
}

}  // namespace
}  // namespace flashdesk::clitest
