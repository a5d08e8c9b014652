#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <string_view>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/config_file.h"
#include "cli/path_arguments.h"
#include "client/boot_loader_client.h"
#include "link/ports.h"
#include "session/exit_status.h"
#include "session/tool_version.h"
#include "settings/port_map.h"
#include "settings/settings.h"

namespace flashdesk::cli {
namespace {

constexpr int32_t kHighestBitRate = 4000000;
constexpr uint32_t kLongestHoldBackMs = 255;

// Where the settings are, in general and for this run.
std::string SettingsFooter() {
  const SettingsFile settings = SettingsFile::ForProgram(kSettingsBaseName);
  std::string text = std::string(SettingsPlaceHelp()) + "This run: " + settings.Path();
  if (!settings.Defaults().empty()) text += "\n  over the default " + settings.Defaults();
  return text;
}

std::string ExitCodeFooter() {
  std::string text = "Exit status:\n";
  for (const auto& doc : kExitCodeDocs) {
    text += "  " + std::to_string(doc.code) + "  " + doc.meaning + "\n";
  }
  text +=
      "With several --port options the command runs on every port at once; the status is 0\n"
      "only when every device succeeded, else that of the first port (in the order given)\n"
      "that failed.\n";
  return text + SettingsFooter();
}

// A port name stays a name (mapped when it is opened); a device path is a
// path like the others.
CLI::Validator PortArgument() {
  return CLI::Validator(
      [](std::string& port) {
        if (IsUnknownComName(port)) {
          throw UsageError("--port " + port +
                           ": the COM entries are COM1..COM9 (mapped through [PORTS] of the "
                           "settings file); give any other port as its device path, such as "
                           "/dev/ttyUSB0");
        }
        if (const auto serial = ports::AdapterSerialIn(port)) {
          // Kept as given, and looked up again at every open, so the port
          // follows the adapter from socket to socket.
          const ports::AdapterLookup found = ports::FindAdapterPort(ports::ListPorts(), *serial);
          if (!found.device) throw UsageError("--port " + port + ": " + found.problem);
          return std::string();
        }
        if (!IsPortName(port)) port = AbsolutePath(port);
        return std::string();
      },
      "", kPortValues);
}

// The device an adapter's serial number leads to now, else the name itself.
std::string DeviceNamed(const std::string& port) {
  const auto serial = ports::AdapterSerialIn(port);
  if (!serial) return port;
  return ports::FindAdapterPort(ports::ListPorts(), *serial).device.value_or(port);
}

// A port given twice would be opened twice: the second open finds it busy.
void RequireDistinct(const std::vector<std::string>& ports) {
  for (size_t i = 0; i < ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (ports[i] == ports[j]) throw UsageError("--port " + ports[i] + " is given twice");
      if (SameDevice(DeviceNamed(ports[i]), DeviceNamed(ports[j]))) {
        throw UsageError("--port " + ports[j] + " and --port " + ports[i] + " are the same device");
      }
    }
  }
}

// The options given before the command.
void GlobalOptions(CLI::App& app, CommandLine& line) {
  Options& o = line.options;
  [[maybe_unused]] CLI::Option* port = app.add_option_function<std::vector<std::string>>(
                                              "--port",
                                              [&o](const std::vector<std::string>& ports) {
                                                RequireDistinct(ports);
                                                o.ports = ports;
                                              },
                                              PortOptionHelp())
                                           ->type_name("NAME")
                                           ->allow_extra_args(false)
                                           ->transform(PortArgument());
  app.add_option("--baud", o.baud, "bit rate (default: the saved one, else 115200)")
      ->check(WholeNumber())
      ->check(CLI::Range(1, kHighestBitRate));
#ifdef FLASHDESK_CLI_SIMULATOR
  line.simulate = app.add_flag("--simulate", o.simulate,
                               "use a simulated device in this process instead of a port")
                      ->excludes(port);
  line.ruleWords.push_back(
      {[port, simulate = line.simulate] { return port->count() > 0 && simulate->count() > 0; },
       "--simulate serves its own device; leave out --port"});
#endif
  app.add_flag("--trace", o.trace, "show every frame sent and received, as hex, on standard error");
  app.add_flag("--json", o.json,
               "one JSON result per device on standard output (station: a line per board and "
               "attempt, then a summary)");
  app.add_flag("--quiet", o.quiet,
               "no progress and no texts; only failures (gang mode: still each port's result "
               "line; station: still its result line per board, its adapters gone or back, and "
               "its summary)");
  app.add_option("--read-wait", o.readWaitMs,
                 "milliseconds the verify and read wait before reading a block's reply "
                 "(default 0: every reply is read as soon as it arrives; 300: the pacing of a "
                 "boot loader that needs it, as the window waits)")
      ->check(WholeNumber())
      ->check(CLI::Range(0u, kReadWaitMs))
      ->type_name("MS");
  app.add_option("--hold-back", o.holdBackMs,
                 "milliseconds a USB adapter holds received bytes back (its latency timer): a "
                 "reply is read once nothing more has come for that long (default: the "
                 "adapter's timer where the system tells it, else 0)")
      ->check(WholeNumber())
      ->check(CLI::Range(0u, kLongestHoldBackMs))
      ->type_name("MS");
}

// The commands and the words that name them. Setting a command up with
// CLI11 (its subcommand, arguments, options and rules) takes longer than
// the whole run of a small one, so a command line that names one of them
// sets up that one alone; any other (help, a mistyped word, no command) sets
// up all of them, for its messages and help to name every command.
struct CommandSetup {
  std::string_view words[6];  // the unused ones empty
  void (*add)(CLI::App& app, CommandLine& line);
};

constexpr CommandSetup kCommandSetups[] = {
    {{"info", "erase", "write", "verify", "run", "read"}, AddDeviceCommands},
    {{"check"}, AddCheckCommand},
    {{"image"}, AddImageCommand},
    {{"ports"}, AddPortsCommand},
    {{"station"}, AddStationCommand},
    {{"save"}, AddSaveCommand},
    {{"database"}, AddDatabaseCommand},
};

bool HelpAsked(int argc, char** argv) {
  return std::any_of(argv + 1, argv + argc, [](const char* arg) {
    return std::string_view(arg) == "-h" || std::string_view(arg) == "--help";
  });
}

bool ConfigGiven(int argc, char** argv) {
  return std::any_of(argv + 1, argv + argc, [](const char* arg) {
    const std::string_view given(arg);
    return given == "--config" || given.rfind("--config=", 0) == 0;
  });
}

// The command's word on the command line: the first argument that is
// neither a global option nor its value. Empty when an option the globals
// do not know comes before it.
std::string CommandWord(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') return arg;
    const size_t equals = arg.find('=');
    const CLI::Option* option = app.get_option_no_throw(arg.substr(0, equals));
    if (option == nullptr) return "";
    // Its value is the next argument unless it came with "=".
    if (equals == std::string::npos && option->get_type_size_max() > 0) ++i;
  }
  return "";
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv, int& exitCode) {
  CommandLine line;
  CLI::App app{"flashdesk-cli: loads firmware into the device through its serial boot loader.",
               "flashdesk-cli"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  // The footer looks the settings file up, which only help shows; the
  // commands take it over as they are added.
  const bool help = HelpAsked(argc, argv);
  if (help) app.footer(ExitCodeFooter());
  app.set_version_flag("--version", std::string("flashdesk-cli ") + kToolVersion,
                       "show the tool's version and end");
  // Each command's help lists the options of the tool it takes; the
  // commands get the formatter as they are added.
  app.formatter(CommandHelp(line));
  app.failure_message([&line](const CLI::App* failed, const CLI::Error& error) {
    return FailureMessage(line, failed, error);
  });
  GlobalOptions(app, line);
  AddConfigFile(app);
  // A configuration file may hold any command's options: with one, every
  // command is set up, as with help.
  const bool all = help || ConfigGiven(argc, argv);
  const std::string word = all ? std::string() : CommandWord(app, argc, argv);
  const auto named = [&word](const CommandSetup& setup) {
    return !word.empty() &&
           std::find(std::begin(setup.words), std::end(setup.words), word) != std::end(setup.words);
  };
  const bool known = std::any_of(std::begin(kCommandSetups), std::end(kCommandSetups), named);
  for (const CommandSetup& setup : kCommandSetups) {
    if (!known || named(setup)) setup.add(app, line);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    exitCode = app.exit(error) == 0 ? kExitOk : kExitUsage;
    return std::nullopt;
  }
  return line.options;
}

}  // namespace flashdesk::cli
