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

const char* PortOptionHelp() {
  return "a COM port (COM3, COM12: 'flashdesk-cli ports' lists them) or usb-serial:SERIAL (the "
         "port of the USB adapter with that serial number, whatever COM number it has); repeat "
         "it to flash several devices at once (default: the saved port)";
}

const char* SettingsPlaceHelp() {
  return "Settings: flashdesk.INI beside the program (flashdesk-cli.exe's own folder), shared\n"
         "with the window. It holds the saved port and bit rate and device names in\n"
         "[DEVICELIST]; COM ports are opened by their names.\n";
}

}  // namespace flashdesk::cli
