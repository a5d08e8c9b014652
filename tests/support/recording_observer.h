// A station observer that writes every event down as a line of text, per
// fixture in the order it came ("waiting", "board 1 found", "board 1
// attempt 1 of 2", "board 1 serial taken", "board 1 attempt 1 passed",
// "board 1 gone", "adapter gone: why", "adapter back", "ended 1 passed 0
// failed 0 interrupted exit 0") and for
// the station ("ready 2 ports", "stop finishing", "halted ...", "summary
// ..."), so a test compares whole sequences. The window operations of the
// attempts are lines of their own ("window caption Erasing...", "window
// progress begin 512"; progress values are only counted), which a test may
// leave out. The typed values (records, serial numbers, the summary) are
// kept as they came. Safe for the fixtures' threads; a test may wait for a
// fixture's line to come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/station.h"
#include "production/station_observer.h"

namespace flashdesk::testing {

class RecordingObserver final : public StationObserver {
 public:
  static constexpr const char* kWindowPrefix = "window ";

  // A fixture's lines; without the window operations unless asked.
  std::vector<std::string> FixtureLines(int fixture, bool withWindow = false) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    const auto found = fixtureLines_.find(fixture);
    if (found == fixtureLines_.end()) return lines;
    for (const std::string& line : found->second) {
      if (withWindow || line.rfind(kWindowPrefix, 0) != 0) lines.push_back(line);
    }
    return lines;
  }
  // Waits until the fixture has a line that starts with `start`, or the
  // deadline passes; true when it has.
  bool WaitForLine(int fixture, const std::string& start,
                   std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return added_.wait_until(lock, deadline, [&] {
      const auto found = fixtureLines_.find(fixture);
      if (found == fixtureLines_.end()) return false;
      for (const std::string& line : found->second) {
        if (line.rfind(start, 0) == 0) return true;
      }
      return false;
    });
  }
  std::vector<std::string> StationLines() const {
    std::lock_guard lock(mutex_);
    return stationLines_;
  }
  std::vector<AttemptRecord> Records(int fixture) const {
    std::lock_guard lock(mutex_);
    const auto found = records_.find(fixture);
    return found == records_.end() ? std::vector<AttemptRecord>() : found->second;
  }
  std::vector<uint64_t> Serials(int fixture) const {
    std::lock_guard lock(mutex_);
    const auto found = serials_.find(fixture);
    return found == serials_.end() ? std::vector<uint64_t>() : found->second;
  }
  std::optional<StationSummary> LastSummary() const {
    std::lock_guard lock(mutex_);
    return summary_;
  }
  int ProgressValues(int fixture) const {
    std::lock_guard lock(mutex_);
    const auto found = progressValues_.find(fixture);
    return found == progressValues_.end() ? 0 : found->second;
  }

  void Refused(const std::string& why, int exitStatus) override {
    AddStationLine("refused exit " + std::to_string(exitStatus) + ": " + why);
  }
  void Ready(const StationConfig& config, const std::string& imageSha256) override {
    AddStationLine("ready " + std::to_string(config.ports.size()) + " ports, sha256 " +
                   imageSha256);
  }
  void FixtureWaiting(const FixtureRef& fixture) override { AddFixtureLine(fixture, "waiting"); }
  void BoardFound(const FixtureRef& fixture, int board) override {
    AddFixtureLine(fixture, Board(board) + " found");
  }
  void AttemptBegun(const FixtureRef& fixture, int board, int attempt, int attempts) override {
    AddFixtureLine(fixture, Board(board) + " attempt " + std::to_string(attempt) + " of " +
                                std::to_string(attempts));
  }
  void PanelText(const FixtureRef& fixture, int panel, const std::string& text) override {
    AddWindowLine(fixture, "panel " + std::to_string(panel) + " " + text);
  }
  void OperationCaption(const FixtureRef& fixture, const std::string& text) override {
    AddWindowLine(fixture, "caption " + text);
  }
  void ProgressBegun(const FixtureRef& fixture, int bytesPerUnit) override {
    AddWindowLine(fixture, "progress begin " + std::to_string(bytesPerUnit));
  }
  void ProgressMaximum(const FixtureRef& fixture, float maximum) override {
    AddWindowLine(fixture, "progress max " + FormatNumber(maximum));
  }
  void ProgressValue(const FixtureRef& fixture, float) override {
    std::lock_guard lock(mutex_);
    ++progressValues_[fixture.index];
  }
  void ProgressEnded(const FixtureRef& fixture) override { AddWindowLine(fixture, "progress end"); }
  void Message(const FixtureRef& fixture, const std::string& prompt, int buttons,
               const std::optional<std::string>&, int answer) override {
    AddWindowLine(fixture, "message [" + prompt + "] buttons " + std::to_string(buttons) +
                               " answer " + std::to_string(answer));
  }
  void JobLine(const FixtureRef& fixture, const std::string& text) override {
    AddWindowLine(fixture, "say " + text);
  }
  void SerialTaken(const FixtureRef& fixture, int board, uint64_t serial) override {
    AddFixtureLine(fixture, Board(board) + " serial taken");
    std::lock_guard lock(mutex_);
    serials_[fixture.index].push_back(serial);
  }
  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override {
    AddFixtureLine(fixture, Board(record.board) + " attempt " + std::to_string(record.attempt) +
                                " " + AttemptResultName(record.result));
    std::lock_guard lock(mutex_);
    records_[fixture.index].push_back(record);
  }
  void BoardGone(const FixtureRef& fixture, int board) override {
    AddFixtureLine(fixture, Board(board) + " gone");
  }
  void AdapterGone(const FixtureRef& fixture, const std::string& why) override {
    AddFixtureLine(fixture, "adapter gone: " + why);
  }
  void AdapterBack(const FixtureRef& fixture) override { AddFixtureLine(fixture, "adapter back"); }
  void FixtureEnded(const FixtureRef& fixture, const BoardTally& boards) override {
    AddFixtureLine(fixture, "ended " + Counts(boards));
  }
  void StopRequested(StopStage stage) override {
    AddStationLine(stage == StopStage::Finishing ? "stop finishing" : "stop interrupting");
  }
  void Halted(const std::string& why, int exitStatus) override {
    AddStationLine("halted exit " + std::to_string(exitStatus) + ": " + why);
  }
  void LogLineLost(const FixtureRef& fixture, const std::string&, const std::string& why) override {
    AddFixtureLine(fixture, "log line lost: " + why);
  }
  void TraceLine(const FixtureRef& fixture, const std::string& line) override {
    AddFixtureLine(fixture, "trace " + line);
  }
  void Summary(const StationSummary& summary) override {
    std::string line = "summary";
    for (const FixtureTally& fixture : summary.fixtures) {
      line += "; " + fixture.port + " " + Counts(fixture.boards);
    }
    AddStationLine(line + "; all " + Counts(summary.all));
    std::lock_guard lock(mutex_);
    summary_ = summary;
  }

 private:
  static std::string Board(int board) { return "board " + std::to_string(board); }
  static std::string Counts(const BoardTally& boards) {
    return std::to_string(boards.passed) + " passed " + std::to_string(boards.failed) + " failed " +
           std::to_string(boards.interrupted) + " interrupted exit " +
           std::to_string(boards.exitStatus);
  }
  static std::string FormatNumber(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
  }

  void AddFixtureLine(const FixtureRef& fixture, const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      fixtureLines_[fixture.index].push_back(line);
    }
    added_.notify_all();
  }
  void AddWindowLine(const FixtureRef& fixture, const std::string& line) {
    AddFixtureLine(fixture, kWindowPrefix + line);
  }
  void AddStationLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    stationLines_.push_back(line);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::map<int, std::vector<std::string>> fixtureLines_;
  std::vector<std::string> stationLines_;
  std::map<int, std::vector<AttemptRecord>> records_;
  std::map<int, std::vector<uint64_t>> serials_;
  std::map<int, int> progressValues_;
  std::optional<StationSummary> summary_;
};

}  // namespace flashdesk::testing
