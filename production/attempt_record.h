// The record of one attempt at one board: what the production log keeps of
// it, as typed values, and the log's line for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/boot_loader_client.h"

namespace flashdesk {

// How an attempt ended. A board's last attempt is the one that is not
// kRetried.
enum class AttemptResult { kPassed, kRetried, kFailed, kInterrupted };

// "passed", "retried", "failed", "interrupted": the log's words.
const char* AttemptResultName(AttemptResult result);

struct AttemptRecord {
  std::string time;  // when the attempt began, UTC with milliseconds
  std::string port;  // the fixture's port as given
  int board = 0;     // the fixture's boards counted from 1
  int attempt = 0;   // from 1
  int attempts = 0;  // the most attempts a board gets: 1 and the retries
  AttemptResult result = AttemptResult::kFailed;
  bool ok = false;     // the board holds the image
  int exitStatus = 0;  // of the attempt's outcome (session/exit_status.h)
  int deviceId = -1;   // -1: not connected
  std::string version;
  int32_t flashSize = 0;
  std::string deviceName;
  std::string image;   // the HEX file written, as given
  std::string sha256;  // of the image's bytes as written, before the serial number
  // The board's serial number, once it has taken one; `serialSpent` when
  // this attempt was its last and it did not pass, so the number is used up.
  std::optional<uint64_t> serial;
  bool serialSpent = false;
  bool serialKept = false;  // the board held the number already (--keep-serial)
  // The board was taken off the line during the attempt (the line fell
  // silent, or another board answered in its place); `failure` says how.
  bool takenOff = false;
  std::vector<Step> steps;  // begun, in order
  double seconds = 0.0;
  std::string outcome;  // the last status text
  std::string failure;  // what failed, in words; empty when it passed
  // With a plant database: the attempt's own id (its row's key), the
  // station and host that made it, and the product.
  std::string id;
  std::string station;
  std::string host;
  std::string product;
  // The USB serial number of the adapter the fixture's port was on when it
  // was opened; empty when it is on none that has one.
  std::string adapter;

  bool BoardDone() const { return result != AttemptResult::kRetried; }
};

// The record as the production log's line: one JSON object on one line, no
// line end, its texts in UTF-8 and `seconds` to the millisecond.
std::string AttemptLine(const AttemptRecord& record);

}  // namespace flashdesk
