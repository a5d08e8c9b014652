/*
 * Asks Windows afresh on each call.
 */
#include <windows.h>

#include "platform/host_name.h"

namespace flashdesk {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "unknown-host";
  // On success size holds the length without the terminating null.
  return std::string(name, size);
}

}  // namespace flashdesk
