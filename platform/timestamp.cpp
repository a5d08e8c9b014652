/*
 * Formats one clock reading as text, with the calendar split left to the platform's UtcCalendar.
 */
#include "platform/timestamp.h"

#include <chrono>
#include <cstdio>

namespace flashdesk {

std::string UtcTimestamp() {
  using namespace std::chrono;
  // Read once, so the seconds and milliseconds belong to the same instant.
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm parts = UtcCalendar(seconds);
  char text[96];
  // tm counts years from 1900 and months from 0: 126 and 11 print as 2026-12.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace flashdesk
