// ports: the settings file in use, and the machine's serial ports with the
// COM entry that opens each one.
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/saved_choices.h"
#include "link/ports.h"
#include "session/exit_status.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

struct SerialPort {
  std::string path;      // /dev/ttyUSB0
  std::string comEntry;  // "COM3", or empty when no entry opens it
};

// The ports the system lists, each with the COM entry that opens it, then
// any further port that a COM entry of the settings opens and that is there.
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
    const bool listed = std::any_of(found.begin(), found.end(), [&](const SerialPort& port) {
      return ports::CanonicalPortName(port.path) == target;
    });
    if (!listed && ports::PortPresent(target)) found.push_back({target, name});
  }
  return found;
}

// "Settings file: PATH", and where it is read from while it is not made.
std::string SettingsLine(const SettingsFile& settings) {
  std::string line = "Settings file: " + settings.Path();
  if (settings.Defaults().empty()) return line;
  std::error_code error;
  if (std::filesystem::exists(settings.Path(), error)) {
    return line + " (over the default " + settings.Defaults() + ")";
  }
  return line + " (not made yet: reading the default " + settings.Defaults() + ")";
}

}  // namespace

void AddPortsCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand(
      "ports", "list the serial ports and their COM entries, and name the settings file");
  Chooses(*sub, line, Action::Ports);
}

int RunPortsCommand(CommandContext& context) {
  context.window.Say(SettingsLine(context.settings));
  const auto ports = ListSerialPorts(context.settings);
  if (ports.empty()) context.window.Say("No serial ports found.");
  for (const auto& port : ports) {
    context.window.Say(port.path + "  " +
                       (port.comEntry.empty() ? "(no COM entry)" : port.comEntry));
    context.Json({{"port", port.path}, {"com", port.comEntry}});
  }
  return kExitOk;
}

}  // namespace flashdesk::cli
