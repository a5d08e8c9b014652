// ports: the settings file in use, and the machine's serial ports with the
// COM entry that opens each one, the USB adapter each is on and the
// system's stable names for it.
#include <algorithm>
#include <cstdio>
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
  ports::PortListing listing;
  std::string comEntry;  // "COM3", or empty when no COM entry of another name opens it
};

// The ports the system lists, each with the COM entry that opens it where
// that is another name than its own (on Linux, through [PORTS]; a Windows
// COM port is its own entry), then any further port that a COM entry of the
// settings opens and that is there.
std::vector<SerialPort> ListSerialPorts(const SettingsFile& settings) {
  std::vector<std::pair<std::string, std::string>> entries;  // COM name, the port it opens
  for (int i = 1; i <= kPortEntries; ++i) {
    const std::string name = "COM" + std::to_string(i);
    const std::string target = ports::CanonicalPortName(ResolvePortName(settings, name));
    if (target != ports::CanonicalPortName(name)) entries.emplace_back(name, target);
  }
  auto entryFor = [&](const std::string& path) {
    const std::string canonical = ports::CanonicalPortName(path);
    for (const auto& [name, target] : entries) {
      if (target == canonical) return name;
    }
    return std::string();
  };

  std::vector<SerialPort> found;
  for (ports::PortListing& port : ports::ListPorts()) {
    const std::string entry = entryFor(port.device);
    found.push_back({std::move(port), entry});
  }
  for (const auto& [name, target] : entries) {
    const bool listed = std::any_of(found.begin(), found.end(), [&](const SerialPort& port) {
      return ports::CanonicalPortName(port.listing.device) == target;
    });
    if (!listed && ports::PortPresent(target)) found.push_back({{target, "", {}, {}}, name});
  }
  return found;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// "FTDI FT232R USB UART, serial number FT1234 (USB 0403:6001): --port
// usb-serial:FT1234"
std::string AdapterLine(const ports::UsbAdapter& usb) {
  std::string line = usb.manufacturer;
  if (!usb.product.empty()) line += (line.empty() ? "" : " ") + usb.product;
  if (line.empty()) line = "USB adapter";
  if (!usb.serialNumber.empty()) line += ", serial number " + usb.serialNumber;
  line += " (USB " + Hex4(usb.vendorId) + ":" + Hex4(usb.productId) + ")";
  if (!usb.serialNumber.empty()) {
    line += ": --port " + std::string(ports::kAdapterSerialPrefix) + usb.serialNumber;
  }
  return line;
}

// The port's lines: its name with its COM entry (or the system's name for
// it), then its adapter and its stable names, indented.
std::vector<std::string> PortLines(const SerialPort& port) {
  const ports::PortListing& listing = port.listing;
  std::string head = listing.device;
  if (!port.comEntry.empty()) {
    head += "  " + port.comEntry;
  } else if (!IsPortName(listing.device)) {
    head += "  (no COM entry)";
  }
  if (!listing.description.empty()) head += "  " + listing.description;
  std::vector<std::string> lines{head};
  if (listing.usb) lines.push_back("    " + AdapterLine(*listing.usb));
  for (const std::string& name : listing.stableNames) lines.push_back("    " + name);
  return lines;
}

JsonObject PortJson(const SerialPort& port) {
  const ports::PortListing& listing = port.listing;
  JsonObject usb = nullptr;
  if (listing.usb) {
    usb = {{"manufacturer", listing.usb->manufacturer},
           {"product", listing.usb->product},
           {"serialNumber", listing.usb->serialNumber},
           {"vendorId", Hex4(listing.usb->vendorId)},
           {"productId", Hex4(listing.usb->productId)}};
  }
  return {{"port", listing.device},
          {"com", port.comEntry},
          {"description", listing.description},
          {"usb", usb},
          {"stableNames", listing.stableNames}};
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
      "ports",
      "list the serial ports with their COM entries, USB adapters (maker, product, serial "
      "number) and stable names, and name the settings file");
  Chooses(*sub, line, Action::Ports);
  TakesGlobalOptions(*sub, line, kOutputOptions);
}

int RunPortsCommand(CommandContext& context) {
  context.window.Say(SettingsLine(context.settings));
  // Without the system's list the ports a machine has cannot be told, and
  // "No serial ports found." would be untrue: the run fails, as a run
  // without the link library does.
  if (const std::string why = ports::PortListUnavailable(); !why.empty()) {
    context.Failure("ports: " + why);
    context.Json({{"command", "ports"},
                  {"ok", false},
                  {"exit", static_cast<int>(kExitOpenFailed)},
                  {"failure", why}});
    return kExitOpenFailed;
  }
  const auto ports = ListSerialPorts(context.settings);
  if (ports.empty()) context.window.Say("No serial ports found.");
  for (const auto& port : ports) {
    for (const std::string& line : PortLines(port)) context.window.Say(line);
    context.Json(PortJson(port));
  }
  return kExitOk;
}

}  // namespace flashdesk::cli
