#include <unistd.h>

#include <climits>

#include "platform/program_path.h"

namespace flashdesk {

namespace {

std::string ReadProgramPath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// Asked for by the settings, the library's binding and the window alike: the
// system is asked once a run.
std::string ProgramPath() {
  static const std::string path = ReadProgramPath();
  return path;
}

}  // namespace flashdesk
