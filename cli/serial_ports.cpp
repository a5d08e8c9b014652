/*
 * Joins the ports the system reports with those that COM1 to COM9 open under the settings. Both
 * sides are compared by canonical name, so two spellings of one port meet in a single row.
 */
#include "cli/serial_ports.h"

#include <algorithm>
#include <utility>

#include "link/ports.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

constexpr int kPortEntries = 9;

}  // namespace

std::vector<SerialPort> ListSerialPorts(const SettingsFile& settings) {
  std::vector<std::pair<std::string, std::string>> entries;  // COM name, the port it opens
  for (int i = 1; i <= kPortEntries; ++i) {
    const std::string name = "COM" + std::to_string(i);
    entries.emplace_back(name, ports::CanonicalPortName(ResolvePortName(settings, name)));
  }
  auto entryFor = [&](const std::string& path) {
    const std::string canonical = ports::CanonicalPortName(path);
    for (const auto& [name, target] : entries) {
      if (target == canonical) return name;
    }
    return std::string();
  };

  std::vector<SerialPort> found;
  for (const std::string& path : ports::ListSerialPorts()) found.push_back({path, entryFor(path)});
  for (const auto& [name, target] : entries) {
    // The list grows during this loop, so if COM2 and COM5 open the same unlisted port, COM2 adds
    // it and COM5 then finds it listed.
    const bool listed = std::any_of(found.begin(), found.end(), [&](const SerialPort& port) {
      return ports::CanonicalPortName(port.path) == target;
    });
    if (!listed && ports::PortPresent(target)) found.push_back({target, name});
  }
  return found;
}

}  // namespace flashdesk::cli
