// The station's --json output: each attempt's line as the production log
// has it, then the summary's line.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "production/station_observer.h"

namespace flashdesk::cli {

// Safe for the fixtures' threads: each line goes out whole.
class StationJsonLines final : public StationObserver {
 public:
  // Each line goes to `out`, which is flushed after it. `failed` is called
  // once, when a line first cannot be written (the reader went away).
  explicit StationJsonLines(std::FILE* out, std::function<void()> failed = nullptr)
      : out_(out), failed_(std::move(failed)) {}

  void Refused(const std::string& why, int exitStatus) override;
  void Ready(const StationConfig& config, const std::string& imageSha256) override;
  void AttemptEnded(const FixtureRef& fixture, const AttemptRecord& record) override;
  void Summary(const StationSummary& summary) override;

 private:
  void Put(const std::string& line);

  std::FILE* const out_;
  const std::function<void()> failed_;
  bool failureTold_ = false;
  std::mutex mutex_;
  std::string imageSha256_;  // for the summary, which names the image written
};

}  // namespace flashdesk::cli
