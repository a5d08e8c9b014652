/*
 * Asks the operating system for the running executable's path and cuts off the last component to
 * get its directory. A failed lookup gives an empty path, and then an empty directory too.
 */
#include "common/program_path.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace flashdesk {

std::string ProgramPath() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
#else
  char buffer[PATH_MAX + 1] = {};
  // readlink adds no terminator, so the string is built from the count n.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
#endif
}

std::string ProgramDir() {
  return std::filesystem::path(ProgramPath()).parent_path().string();
}

}  // namespace flashdesk
