/*
 * Asks gethostname afresh on each call.
 */
#include <unistd.h>

#include "platform/host_name.h"

namespace flashdesk {

std::string HostName() {
  char name[256] = {};
  // The last zero byte stays untouched, so a truncated name still ends.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown-host";
  return name;
}

}  // namespace flashdesk
