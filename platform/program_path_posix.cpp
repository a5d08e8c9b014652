#include <unistd.h>

#include <climits>

#include "platform/program_path.h"

namespace flashdesk {

std::string ProgramPath() {
  char buffer[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace flashdesk
