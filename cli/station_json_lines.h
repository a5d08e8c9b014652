// The station's --json output: each attempt's line as the production log
// has it, then the summary's line.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "production/station_observer.h"

namespace flashdesk::cli {

// Safe for the fixtures' threads: each line goes out whole.
class StationJsonLines final : public StationObserver {
 public:
  // `put` takes each line, without its line end.
  explicit StationJsonLines(std::function<void(const std::string&)> put) : put_(std::move(put)) {}

  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override;
  void Summary(const StationSummary& summary) override;

 private:
  void Put(const std::string& line);

  const std::function<void(const std::string&)> put_;
  std::mutex mutex_;
};

}  // namespace flashdesk::cli
