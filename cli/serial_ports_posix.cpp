/*
 * Lists the serial ports found in the kernel's tty folder, then adds existing paths that only a
 * COM entry of the settings leads to. KernelPorts() filters the folder's entries, and paths are
 * made canonical before they are compared, so a symbolic link and its device count as one port.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/serial_ports.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSysTty = "/sys/class/tty";
constexpr int kPortEntries = 9;
constexpr const char* kUnknownUartType = "0";  // serial core's PORT_UNKNOWN

std::string Canonical(const std::string& path) {
  // weakly_canonical() also accepts a path that does not exist, so an entry for an unplugged
  // adapter still gets a comparable name.
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// A driver without a "type" file gives nothing to read, and its port is kept; only a type read as
// "0" rules a port out.
bool HasUart(const fs::path& entry) {
  std::ifstream typeFile(entry / "type");
  std::string type;
  return !(typeFile >> type) || type != kUnknownUartType;
}

std::vector<std::string> KernelPorts() {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kSysTty, error)) {
    // Virtual terminals have no "device" entry, which keeps them out.
    if (!fs::exists(entry.path() / "device", error)) continue;
    if (!HasUart(entry.path())) continue;
    paths.push_back("/dev/" + entry.path().filename().string());
  }
  // Directory order is unspecified. The sort is by text, so ttyUSB10 comes before ttyUSB2.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

std::vector<SerialPort> ListSerialPorts(const SettingsFile& settings) {
  std::vector<std::pair<std::string, std::string>> entries;  // COM name, canonical path
  for (int i = 1; i <= kPortEntries; ++i) {
    const std::string name = "COM" + std::to_string(i);
    entries.emplace_back(name, Canonical(ResolvePortName(settings, name)));
  }
  auto entryFor = [&](const std::string& path) {
    const std::string canonical = Canonical(path);
    for (const auto& [name, target] : entries) {
      if (target == canonical) return name;
    }
    return std::string();
  };

  std::vector<SerialPort> ports;
  for (const std::string& path : KernelPorts()) ports.push_back({path, entryFor(path)});
  for (const auto& [name, target] : entries) {
    const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SerialPort& port) {
      return Canonical(port.path) == target;
    });
    std::error_code error;
    if (!listed && fs::exists(target, error)) ports.push_back({target, name});
  }
  return ports;
}

}  // namespace flashdesk::cli
