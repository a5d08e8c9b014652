/*
 * Turns the paths and port names of the command line into what Linux makes of them. Paths are made
 * absolute by text alone, while two ports are compared by asking the file system which node each
 * name leads to. Names that IsPortName accepts are kept out of both port checks, so only device
 * paths and stray COM-like words are judged here.
 */
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "cli/path_arguments.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

// "COM" (any letter case) and digits only: COM0, COM10, com12.
bool LooksLikeComName(const std::string& name) {
  // "COM" without a digit stays an ordinary file name.
  if (name.size() < 4) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < 3 ? std::toupper(static_cast<unsigned char>(c)) != "COM"[i] : (c < '0' || c > '9')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  // Nothing has to exist, and ".." is folded without following links: from /home/u, "../a.hex"
  // gives /home/a.hex.
  return std::filesystem::absolute(path).lexically_normal().string();
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (IsPortName(a) || IsPortName(b)) return false;
  struct stat first {};
  struct stat second {};
  // stat follows links, so a link and its target match; an inode number is unique only within one
  // st_dev. A path that cannot be looked up matches nothing.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Such a name would be taken as a file in the current folder and then
// reported missing there.
bool IsUnknownComName(const std::string& port) {
  std::error_code ignored;
  // With the error code exists does not throw; a failed lookup counts as no file.
  return !IsPortName(port) && LooksLikeComName(port) && !std::filesystem::exists(port, ignored);
}

const char* PortOptionHelp() {
  return "COM1..COM9 (mapped as the window maps them), a device path, or usb-serial:SERIAL (the "
         "port of the USB adapter with that serial number, wherever it is plugged in); repeat it "
         "to flash several devices at once (default: the saved port)";
}

const char* SettingsPlaceHelp() {
  return "Settings: flashdesk.INI beside the program when its folder can be written (a build\n"
         "folder, a portable copy); for an installed program the user's own\n"
         "$XDG_CONFIG_HOME/flashdesk/flashdesk.INI (else ~/.config/flashdesk/flashdesk.INI), read\n"
         "from the installed default until the first save makes it. They hold the saved port and\n"
         "bit rate, device names in [DEVICELIST], and COM1..COM9 device paths in [PORTS].\n";
}

}  // namespace flashdesk::cli
