// Wall-clock time stamps for logs and --json results.
#pragma once

#include <ctime>
#include <string>

namespace flashdesk {

// The current time as UTC, ISO 8601 with milliseconds: 2026-12-22T07:45:01.123Z.
std::string UtcTimestamp();

// The calendar parts of `seconds` in UTC, safe to call from any thread.
std::tm UtcCalendar(std::time_t seconds);

}  // namespace flashdesk
