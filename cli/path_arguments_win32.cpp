#include <filesystem>

#include "cli/path_arguments.h"

namespace flashdesk::cli {

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  const std::string absolute = std::filesystem::absolute(path).string();
  // A device name (NUL, CON, COM3) comes back as \\.\NUL, which the
  // normal form would cut down to \NUL on the current drive.
  if (absolute.rfind("\\\\.\\", 0) == 0 || absolute.rfind("\\\\?\\", 0) == 0) return absolute;
  return std::filesystem::path(absolute).lexically_normal().string();
}

// Without inode numbers to compare, two names are taken for two devices;
// a port given twice by the same name is still caught.
bool SameDevice(const std::string&, const std::string&) { return false; }

// Every COMn opens by name on Windows.
bool IsUnknownComName(const std::string&) { return false; }

}  // namespace flashdesk::cli
