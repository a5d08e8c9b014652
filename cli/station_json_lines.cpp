#include "cli/station_json_lines.h"

#include "cli/json.h"
#include "session/tool_version.h"

namespace flashdesk::cli {

// A station that never started still ends the stream with one line, the
// failure object the other commands give, so a script reading it learns why.
void StationJsonLines::Refused(const std::string& why, int exitStatus) {
  Put(JsonLine({{"command", "station"},
                {"ok", false},
                {"exit", exitStatus},
                {"error", "station refused: " + why},
                {"toolVersion", kToolVersion}}));
}

void StationJsonLines::Ready(const StationConfig&, const std::string& imageSha256) {
  imageSha256_ = imageSha256;
}

void StationJsonLines::AttemptEnded(const FixtureRef&, const AttemptRecord& record) {
  Put(AttemptLine(record));
}

void StationJsonLines::Summary(const StationSummary& summary) {
  JsonObject line = {{"command", "station"},
                     {"summary", true},
                     {"passed", summary.all.passed},
                     {"failed", summary.all.failed},
                     {"interrupted", summary.all.interrupted},
                     {"logReopened", summary.logReopened}};
  // Only a station with a plant database has rows that can wait for it.
  if (summary.rowsQueued > 0) line["rowsQueued"] = summary.rowsQueued;
  line["exit"] = summary.all.exitStatus;
  line["sha256"] = imageSha256_;
  line["toolVersion"] = kToolVersion;
  Put(JsonLine(std::move(line)));
}

void StationJsonLines::Put(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    if (failureTold_ || !std::ferror(out_)) return;
    failureTold_ = true;
  }
  if (failed_) failed_();
}

}  // namespace flashdesk::cli
