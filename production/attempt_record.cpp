#include "production/attempt_record.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/ansi_text.h"
#include "session/device_job.h"
#include "session/tool_version.h"

namespace flashdesk {
namespace {

using Line = nlohmann::ordered_json;

constexpr const char* kResultNames[] = {"passed", "retried", "failed", "interrupted"};

// Port names, file names and what the device said are the system's texts
// (on Windows in the ANSI code page): the log holds them as UTF-8.
std::string Utf8(const std::string& text) { return AnsiTextToUtf8(text); }

// Through the three-decimal text, so the figure is the one the terminal
// lines and earlier logs show for the same time, rounding included.
double Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return std::strtod(text, nullptr);
}

Line Steps(const std::vector<Step>& steps) {
  Line names = Line::array();
  for (const std::string& name : StepNames(steps)) names.push_back(name);
  return names;
}

}  // namespace

const char* AttemptResultName(AttemptResult result) {
  return kResultNames[static_cast<int>(result)];
}

std::string AttemptLine(const AttemptRecord& record) {
  Line line = {{"time", record.time},
               {"port", Utf8(record.port)},
               {"command", "station"},
               {"board", record.board},
               {"attempt", record.attempt},
               {"result", AttemptResultName(record.result)},
               {"ok", record.ok},
               {"exit", record.exitStatus},
               {"deviceId", record.deviceId},
               {"version", Utf8(record.version)},
               {"flashSize", record.flashSize},
               {"deviceName", Utf8(record.deviceName)},
               {"image", Utf8(record.image)},
               {"sha256", record.sha256}};
  if (record.serial) {
    line["serial"] = *record.serial;
    line["serialSpent"] = record.serialSpent;
    if (record.serialKept) line["serialKept"] = true;
  }
  if (record.takenOff) line["takenOff"] = true;
  line["steps"] = Steps(record.steps);
  line["seconds"] = Milliseconds(record.seconds);
  line["outcome"] = Utf8(record.outcome);
  line["failure"] = Utf8(record.failure);
  if (!record.id.empty()) {
    line["id"] = record.id;
    line["station"] = Utf8(record.station);
    line["host"] = Utf8(record.host);
    if (!record.product.empty()) line["product"] = Utf8(record.product);
  }
  line["adapter"] = Utf8(record.adapter);
  // Which flashdesk wrote the board, after the fields that readers of
  // earlier logs know.
  line["toolVersion"] = kToolVersion;
  // A byte that still is not part of a well-formed sequence becomes U+FFFD,
  // so every line parses.
  return line.dump(-1, ' ', false, Line::error_handler_t::replace);
}

}  // namespace flashdesk
