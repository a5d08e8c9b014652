// Wall-clock time stamps for logs and --json results.
#pragma once

#include <string>

namespace flashdesk::cli {

// The current time as UTC, ISO 8601 with milliseconds: 2026-12-22T07:45:01.123Z.
std::string UtcTimestamp();

}  // namespace flashdesk::cli
