#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <limits>

#include "cli/options_platform.h"
#include "client/boot_loader_client.h"
#include "session/exit_status.h"
#include "settings/port_map.h"
#include "settings/settings.h"

namespace flashdesk::cli {
namespace {

constexpr int32_t kHighestBitRate = 4000000;
constexpr uint32_t kLongestHoldBackMs = 255;

// Where the settings are, in general and for this run.
std::string SettingsFooter() {
  const SettingsFile settings = SettingsFile::ForProgram(kSettingsBaseName);
  std::string text =
      "Settings: flashdesk.INI beside the program when its folder can be written (a build\n"
      "folder, a portable copy); for an installed program the user's own\n"
      "$XDG_CONFIG_HOME/flashdesk/flashdesk.INI (else ~/.config/flashdesk/flashdesk.INI), read\n"
      "from the installed default until the first save makes it. They hold the saved port and\n"
      "bit rate, device names in [DEVICELIST], and COM1..COM9 device paths in [PORTS].\n"
      "This run: " +
      settings.Path();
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

// A refusal in the tool's own words, raised through CLI11 so that it ends
// the parse as CLI11's own errors do.
class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(const std::string& text) : ParseError("UsageError", text, kExitUsage) {}
};

// CLI11's errors as CLI11 words them, the tool's own as the tool does.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  if (error.get_name() == "UsageError") return std::string("flashdesk-cli: ") + error.what() + "\n";
  return CLI::FailureMessage::simple(app, error);
}

// A check of each value given: `refusal` says what is wrong with it, or
// nothing when it is fine.
CLI::Validator Refuse(std::function<std::string(const std::string&)> refusal) {
  return CLI::Validator(
      [refusal](std::string& value) {
        if (const std::string why = refusal(value); !why.empty()) throw UsageError(why);
        return std::string();
      },
      "");
}

// File paths come back absolute, taken against the caller's folder.
CLI::Validator Absolute() {
  return CLI::Validator(
      [](std::string& path) {
        path = AbsolutePath(path);
        return std::string();
      },
      "");
}

// An empty output name would otherwise reach the file system as "" and fail
// there with no reason worth showing.
CLI::Validator NeedsFileName(const std::string& what) {
  return Refuse([what](const std::string& name) {
    return name.empty() ? what + " needs a file name to write; an empty one was given"
                        : std::string();
  });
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
        if (!IsPortName(port)) port = AbsolutePath(port);
        return std::string();
      },
      "");
}

// A port given twice would be opened twice: the second open finds it busy.
void RequireDistinct(const std::vector<std::string>& ports) {
  for (size_t i = 0; i < ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (ports[i] == ports[j]) throw UsageError("--port " + ports[i] + " is given twice");
      if (SameDevice(ports[i], ports[j])) {
        throw UsageError("--port " + ports[j] + " and --port " + ports[i] + " are the same device");
      }
    }
  }
}

// The settings file keeps one value a line: a line break would end the
// entry and begin another.
std::string LineBreakRefusal(const std::string& device) {
  return device.find_first_of("\r\n") == std::string::npos
             ? std::string()
             : "save --map: a device path cannot hold a line break";
}

// CLI11 reads the address the same way (any of C's bases), once it is known
// to fit.
std::string AddressRefusal(const std::string& text) {
  try {
    size_t used = 0;
    const unsigned long long address = std::stoull(text, &used, 0);
    if (used == text.size() && address <= UINT32_MAX) return "";
  } catch (const std::exception&) {
  }
  return "station: --serial-address takes a 32-bit address, such as 0x1D000100";
}

// The station's serial-number options as given.
struct SerialArguments {
  std::optional<uint32_t> address;
  std::string format = "u32le";
  int width = 0;
  std::string prefix;
};

// What the parse fills in, and the options a subcommand's rules refer to.
struct CommandLine {
  Options options;
  SerialArguments serial;
  CLI::Option* simulate = nullptr;
};

// The field the serial options describe, once each of them is checked: the
// form decides whether a width belongs to it.
void FinishSerial(const SerialArguments& given, StationOptions& s) {
  if (!given.address) return;
  SerialField field;
  field.address = *given.address;
  field.format = *ParseSerialFormat(given.format);
  field.width = given.width;
  field.prefix = given.prefix;
  const bool ascii = field.format == SerialFormat::Decimal || field.format == SerialFormat::Hex;
  if (ascii && field.width == 0) {
    throw UsageError("station: the dec and hex forms need --serial-width");
  }
  if (!ascii && field.width != 0) {
    throw UsageError("station: --serial-width is for the dec and hex forms");
  }
  s.serial = field;
}

void SerialOptions(CLI::App& sub, CommandLine& line) {
  SerialArguments& serial = line.serial;
  CLI::Option_group* group = sub.add_option_group(
      "Serial numbers", "a number per board, taken from a counter file and written into the image");
  CLI::Option* address =
      group
          ->add_option("--serial-address", serial.address,
                       "write a serial number per board at this physical address (0x1D...), "
                       "which the HEX file leaves blank")
          ->type_name("ADDRESS")
          ->check(Refuse(AddressRefusal));
  CLI::Option* counter =
      group
          ->add_option("--serial-counter", line.options.station.counterPath,
                       "the file holding the next serial number; each board takes one")
          ->transform(Absolute());
  CLI::Option* details[] = {
      group
          ->add_option("--serial-format", serial.format,
                       "u32le, u32be (4 bytes), dec or hex (ASCII, --serial-width digits)")
          ->check(CLI::IsMember({"u32le", "u32be", "dec", "hex"}))
          ->capture_default_str(),
      group->add_option("--serial-width", serial.width, "digits of the dec and hex forms")
          ->check(CLI::Range(1, 20)),
      group->add_option("--serial-prefix", serial.prefix, "text written before the number"),
  };
  address->needs(counter);
  counter->needs(address);
  for (CLI::Option* detail : details) detail->needs(address);
  sub.callback([&line] { FinishSerial(line.serial, line.options.station); });
}

// Each subcommand's own arguments and options, and its rules.

void NoArguments(CLI::App&, CommandLine&) {}

CLI::Option* HexFile(CLI::App& sub, CommandLine& line, const char* help = "the Intel HEX file") {
  return sub.add_option("file", line.options.file, help)->required()->transform(Absolute());
}

void HexFileOnly(CLI::App& sub, CommandLine& line) { HexFile(sub, line); }

void WriteArguments(CLI::App& sub, CommandLine& line) {
  HexFile(sub, line);
  sub.add_flag("--erase", line.options.eraseFirst, "erase the flash first");
}

void ReadArguments(CLI::App& sub, CommandLine& line) {
  Options& o = line.options;
  HexFile(sub, line, "the HEX file to write")->check(NeedsFileName("read"));
  sub.add_option("--size", o.readSize,
                 "bytes to read, rounded up to whole words (default: the whole flash)")
      ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()));
  sub.callback([&o] {
    if (o.ports.size() > 1) throw UsageError("read takes one port: each device needs its own file");
  });
}

void ImageArguments(CLI::App& sub, CommandLine& line) {
  HexFile(sub, line);
  sub.add_option("--output", line.options.output, "the binary file")
      ->required()
      ->transform(Absolute())
      ->check(NeedsFileName("image --output"));
}

void StationArguments(CLI::App& sub, CommandLine& line) {
  StationOptions& s = line.options.station;
  // One simulated board cannot stand in for fixtures whose boards are
  // swapped; flashdesk-sim --swaps N serves those.
  sub.excludes(line.simulate);
  HexFile(sub, line);
  sub.add_flag("--run", s.run, "start the application once a board is written");
  sub.add_option("--retries", s.retries,
                 "further attempts, from the erase, for a board that failed")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  sub.add_option("--boards", s.boards, "end each port after this many boards (0: until stopped)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()))
      ->capture_default_str();
  sub.add_option("--log", s.logPath, "append one JSON line per board and attempt to this file")
      ->transform(Absolute());
  SerialOptions(sub, line);
}

void SaveArguments(CLI::App& sub, CommandLine& line) {
  sub.add_option("--map", line.options.mapDevice,
                 "the device path the --port COM entry opens on Linux")
      ->type_name("DEVICE")
      ->transform(Absolute())
      ->check(Refuse(LineBreakRefusal));
}

struct Subcommand {
  const char* name;
  const char* help;
  Action action;
  JobCommand command;
  void (*declare)(CLI::App& sub, CommandLine& line);
};

constexpr Subcommand kSubcommands[] = {
    {"info", "connect and show the version, flash size, device id and name", Action::Device,
     JobCommand::Info, NoArguments},
    {"erase", "erase the program flash", Action::Device, JobCommand::Erase, NoArguments},
    {"write", "write FILE into the device (then verify and confirm it)", Action::Device,
     JobCommand::Write, WriteArguments},
    {"verify", "compare the device's flash with FILE", Action::Device, JobCommand::Verify,
     HexFileOnly},
    {"run", "start the user application", Action::Device, JobCommand::Run, NoArguments},
    {"read", "read the flash back into the Intel HEX file FILE", Action::Device, JobCommand::Read,
     ReadArguments},
    {"check", "check the HEX file FILE and show the result code", Action::Check, JobCommand::Info,
     HexFileOnly},
    {"image", "import FILE and write its image-length bytes to --output", Action::Image,
     JobCommand::Info, ImageArguments},
    {"ports", "list the serial ports and their COM entries, and name the settings file",
     Action::Ports, JobCommand::Info, NoArguments},
    {"station",
     "production line: on every port, wait for a board, erase it, write FILE (with a serial "
     "number), verify, confirm, log it, wait for the next",
     Action::Station, JobCommand::Write, StationArguments},
    {"save",
     "save --port COMn and --baud N as the window's saved choices (--map DEVICE: the "
     "device COMn opens)",
     Action::Save, JobCommand::Info, SaveArguments},
};

void GlobalOptions(CLI::App& app, CommandLine& line) {
  Options& o = line.options;
  CLI::Option* port =
      app.add_option_function<std::vector<std::string>>(
             "--port",
             [&o](const std::vector<std::string>& ports) {
               RequireDistinct(ports);
               o.ports = ports;
             },
             "COM1..COM9 (mapped as the window maps them) or a device path; repeat it to "
             "flash several devices at once (default: the saved port)")
          ->type_name("NAME")
          ->allow_extra_args(false)
          ->transform(PortArgument());
  app.add_option("--baud", o.baud, "bit rate (default: the saved one, else 115200)")
      ->check(CLI::Range(1, kHighestBitRate));
  line.simulate = app.add_flag("--simulate", o.simulate,
                               "use a simulated device in this process instead of a port")
                      ->excludes(port);
  app.add_flag("--trace", o.trace, "show every frame sent and received, as hex, on standard error");
  app.add_flag("--json", o.json,
               "one JSON result per device on standard output (station: a line per board and "
               "attempt, then a summary)");
  app.add_flag("--quiet", o.quiet,
               "no progress and no texts; only failures (station: still its result line per "
               "board and its summary)");
  app.add_option("--read-wait", o.readWaitMs,
                 "milliseconds the verify and read wait before reading a block's reply; below "
                 "300 each attempt takes the reply as soon as it is there")
      ->check(CLI::Range(0u, kReadWaitMs))
      ->type_name("MS");
  app.add_option("--hold-back", o.holdBackMs,
                 "milliseconds a USB adapter holds received bytes back (its latency timer): a "
                 "reply is read once nothing more has come for that long (default: the "
                 "adapter's timer where the system tells it, else 0)")
      ->check(CLI::Range(0u, kLongestHoldBackMs))
      ->type_name("MS");
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv, int& exitCode) {
  CommandLine line;
  CLI::App app{"flashdesk-cli: loads firmware into the device through its serial boot loader.",
               "flashdesk-cli"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.footer(ExitCodeFooter());
  app.failure_message(FailureMessage);
  GlobalOptions(app, line);
  for (const Subcommand& entry : kSubcommands) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.help);
    entry.declare(*sub, line);
    Options& o = line.options;
    sub->preparse_callback([&o, &entry](size_t) {
      o.action = entry.action;
      o.command = entry.command;
    });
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
