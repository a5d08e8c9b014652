/*
 * Splits UTC time with Microsoft's gmtime_s, which takes the result first, unlike gmtime_r.
 */
#include "platform/timestamp.h"

namespace flashdesk {

std::tm UtcCalendar(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

}  // namespace flashdesk
