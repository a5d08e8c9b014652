/*
 * Asks Windows for the running program's path; a failed call gives length 0, so an empty string.
 */
#include <windows.h>

#include "platform/program_path.h"

namespace flashdesk {

std::string ProgramPath() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
}

}  // namespace flashdesk
