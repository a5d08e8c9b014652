// save: the port entry and the bit rate as the window saves its choices,
// the device a COM entry opens (--map), and the window's wait before its
// verify reads a block's reply (--read-wait).
#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/saved_choices.h"
#include "session/exit_status.h"
#include "settings/port_map.h"

namespace flashdesk::cli {
namespace {

// The settings file keeps one value a line: a line break would end the
// entry and begin another.
std::string LineBreakRefusal(const std::string& device) {
  return device.find_first_of("\r\n") == std::string::npos
             ? std::string()
             : "save --map: a device path cannot hold a line break";
}

// What the options ask to save, as the window's indexes; kExitOk, or the
// refusal said.
struct Choices {
  int portIndex = 0;     // 1 to 9 for COM1 to COM9; 0: keep the saved one
  int bitRateIndex = 0;  // 1 to 8 in the window's list; 0: keep the saved one
};

int ChoicesOf(CommandContext& context, Choices& choices) {
  const Options& o = context.options;
  if (o.ports.size() > 1) {
    context.Failure("save takes one --port");
    return kExitUsage;
  }
  choices.portIndex = o.ports.empty() ? 0 : PortEntryIndex(o.ports[0]);
  if (!o.ports.empty() && choices.portIndex == 0) {
    context.Failure("save takes a COM entry (COM1..COM9) for --port; give the device with --map");
    return kExitUsage;
  }
  if (!o.mapDevice.empty() && choices.portIndex == 0) {
    context.Failure("save --map needs the COM entry it is for: --port COMn");
    return kExitUsage;
  }
  if (o.baud) {
    choices.bitRateIndex = BitRateIndex(*o.baud);
    if (choices.bitRateIndex == 0) {
      context.Failure(
          "save takes one of the window's bit rates: 1200, 2400, 4800, 9600, 19200, "
          "38400, 57600 or 115200");
      return kExitUsage;
    }
  }
  if (choices.portIndex == 0 && choices.bitRateIndex == 0 && !o.readWaitMs) {
    context.Failure("nothing to save: give --port COMn, --baud N or --read-wait MS");
    return kExitUsage;
  }
  return kExitOk;
}

int SaveChoices(CommandContext& context) {
  Choices choices;
  if (const int refused = ChoicesOf(context, choices); refused != kExitOk) return refused;
  const Options& o = context.options;
  const SettingsFile& settings = context.settings;
  const std::string com = "COM" + std::to_string(choices.portIndex);
  std::string saved;
  bool ok = true;
  if (!o.mapDevice.empty()) ok = settings.WriteSetting(o.mapDevice, kSectionPorts, com) != 0;
  if (ok && choices.portIndex != 0) {
    ok =
        settings.WriteSetting(std::to_string(choices.portIndex), kSectionSaved, kKeyPortIndex) != 0;
    saved = "port " + com;
    if (!o.mapDevice.empty()) saved += " (opening " + o.mapDevice + ")";
  }
  if (ok && choices.bitRateIndex != 0) {
    ok = settings.WriteSetting(std::to_string(choices.bitRateIndex), kSectionSaved,
                               kKeyBitRateIndex) != 0;
    saved += (saved.empty() ? "" : " and ") + std::to_string(*o.baud) + " bit/s";
  }
  if (ok && o.readWaitMs) {
    const std::string ms = std::to_string(*o.readWaitMs);
    ok = settings.WriteSetting(ms, kSectionSaved, kKeyReadWait) != 0;
    saved += (saved.empty() ? "the read wait " : " and the read wait ") + ms + " ms";
  }
  if (!ok) {
    context.Failure("cannot save in the settings file " + settings.Path());
    return kExitFileError;
  }
  context.window.Say("Saved " + saved + " in " + settings.Path());
  return kExitOk;
}

}  // namespace

void AddSaveCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand(
      "save",
      "save --port COMn and --baud N as the window's saved choices (--map DEVICE: the "
      "device COMn opens; --read-wait MS: the window's wait before reading a block's reply)");
  Chooses(*sub, line, Action::Save);
  TakesGlobalOptions(*sub, line, {"--port", "--baud", "--json", "--quiet"});
  sub->add_option("--map", line.options.mapDevice,
                  "the device path the --port COM entry opens on Linux")
      ->type_name("DEVICE")
      ->transform(Absolute())
      ->check(Refuse(LineBreakRefusal));
}

int RunSaveCommand(CommandContext& context) {
  const int exitCode = SaveChoices(context);
  context.Json({{"command", "save"}, {"settings", context.settings.Path()}, {"exit", exitCode}});
  return exitCode;
}

}  // namespace flashdesk::cli
