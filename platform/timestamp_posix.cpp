/*
 * Splits UTC time with gmtime_r, which fills the caller's struct instead of gmtime's shared one.
 */
#include "platform/timestamp.h"

namespace flashdesk {

std::tm UtcCalendar(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace flashdesk
