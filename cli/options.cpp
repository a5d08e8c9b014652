#include "cli/options.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <CLI/CLI.hpp>
#include <cctype>
#include <filesystem>
#include <limits>

#include "cli/exit_codes.h"
#include "client/boot_loader_client.h"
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

struct Subcommand {
  const char* name;
  const char* help;
  Action action;
  Command command;
};

constexpr Subcommand kSubcommands[] = {
    {"info", "connect and show the version, flash size, device id and name", Action::Device,
     Command::Info},
    {"erase", "erase the program flash", Action::Device, Command::Erase},
    {"write", "write FILE into the device (then verify and confirm it)", Action::Device,
     Command::Write},
    {"verify", "compare the device's flash with FILE", Action::Device, Command::Verify},
    {"run", "start the user application", Action::Device, Command::Run},
    {"read", "read the flash back into the Intel HEX file FILE", Action::Device, Command::Read},
    {"check", "check the HEX file FILE and show the result code", Action::Check, Command::Info},
    {"image", "import FILE and write its image-length bytes to --output", Action::Image,
     Command::Info},
    {"ports", "list the serial ports and their COM entries, and name the settings file",
     Action::Ports, Command::Info},
    {"station",
     "production line: on every port, wait for a board, erase it, write FILE (with a serial "
     "number), verify, confirm, log it, wait for the next",
     Action::Station, Command::Write},
    {"save",
     "save --port COMn and --baud N as the window's saved choices (--map DEVICE: the "
     "device COMn opens)",
     Action::Save, Command::Info},
};

// The station's serial-number options as given, checked once parsed.
struct SerialArguments {
  std::string address;
  std::string format = "u32le";
  int width = 0;
  std::string prefix;
  CLI::Option* addressOption = nullptr;
  std::vector<CLI::Option*> others;
};

void AddStationArguments(CLI::App& sub, Options& o, SerialArguments& serial) {
  StationOptions& s = o.station;
  sub.add_flag("--run", s.run, "start the application once a board is written");
  sub.add_option("--retries", s.retries,
                 "further attempts, from the erase, for a board that failed")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  sub.add_option("--boards", s.boards, "end each port after this many boards (0: until stopped)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()))
      ->capture_default_str();
  sub.add_option("--log", s.logPath, "append one JSON line per board and attempt to this file");
  serial.addressOption = sub.add_option(
      "--serial-address", serial.address,
      "write a serial number per board at this physical address (0x1D...), which the HEX file "
      "leaves blank");
  serial.others = {
      sub.add_option("--serial-format", serial.format,
                     "u32le, u32be (4 bytes), dec or hex (ASCII, --serial-width digits)")
          ->check(CLI::IsMember({"u32le", "u32be", "dec", "hex"}))
          ->capture_default_str(),
      sub.add_option("--serial-width", serial.width, "digits of the dec and hex forms")
          ->check(CLI::Range(1, 20)),
      sub.add_option("--serial-prefix", serial.prefix, "text written before the number"),
      sub.add_option("--serial-counter", s.counterPath,
                     "the file holding the next serial number; each board takes one"),
  };
}

// False, with the reason printed, when the serial options do not fit together.
bool FinishSerial(const SerialArguments& given, StationOptions& s) {
  const auto fail = [](const char* why) {
    std::fprintf(stderr, "flashdesk-cli: station: %s\n", why);
    return false;
  };
  if (given.addressOption->count() == 0) {
    for (const CLI::Option* other : given.others) {
      if (other->count() > 0) return fail("the serial-number options need --serial-address");
    }
    return true;
  }
  SerialField field;
  try {
    size_t used = 0;
    const unsigned long long address = std::stoull(given.address, &used, 0);
    if (used != given.address.size() || address > UINT32_MAX) throw std::out_of_range("");
    field.address = static_cast<uint32_t>(address);
  } catch (const std::exception&) {
    return fail("--serial-address takes a 32-bit address, such as 0x1D000100");
  }
  field.format = *ParseSerialFormat(given.format);
  field.width = given.width;
  field.prefix = given.prefix;
  const bool ascii = field.format == SerialFormat::Decimal || field.format == SerialFormat::Hex;
  if (ascii && field.width == 0) return fail("the dec and hex forms need --serial-width");
  if (!ascii && field.width != 0) return fail("--serial-width is for the dec and hex forms");
  if (s.counterPath.empty()) return fail("--serial-address needs --serial-counter FILE");
  s.serial = field;
  return true;
}

void AddArguments(CLI::App& sub, const Subcommand& entry, Options& o) {
  const std::string name = entry.name;
  if (name == "save") {
    sub.add_option("--map", o.mapDevice, "the device path the --port COM entry opens on Linux")
        ->type_name("DEVICE");
    return;
  }
  if (name == "ports" || name == "info" || name == "erase" || name == "run") return;
  if (name == "station") {
    sub.add_option("file", o.file, "the Intel HEX file")->required();
    return;
  }
  sub.add_option("file", o.file, name == "read" ? "the HEX file to write" : "the Intel HEX file")
      ->required();
  if (name == "write") sub.add_flag("--erase", o.eraseFirst, "erase the flash first");
  if (name == "read") {
    sub.add_option("--size", o.readSize,
                   "bytes to read, rounded up to whole words (default: the whole flash)")
        ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()));
  }
  if (name == "image") sub.add_option("--output", o.output, "the binary file")->required();
}

// "COM" (any letter case) and digits only: COM0, COM10, com12.
[[maybe_unused]] bool LooksLikeComName(const std::string& name) {
  if (name.size() < 4) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < 3 ? std::toupper(static_cast<unsigned char>(c)) != "COM"[i] : (c < '0' || c > '9')) {
      return false;
    }
  }
  return true;
}

// Two device paths naming one device (a link and its target). Port names
// are mapped later and are not looked at.
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  (void)a;
  (void)b;
  return false;
#else
  if (IsPortName(a) || IsPortName(b)) return false;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  const std::string absolute = std::filesystem::absolute(path).string();
#ifdef _WIN32
  // A device name (NUL, CON, COM3) comes back as \\.\NUL, which the
  // normal form would cut down to \NUL on the current drive.
  if (absolute.rfind("\\\\.\\", 0) == 0 || absolute.rfind("\\\\?\\", 0) == 0) return absolute;
#endif
  return std::filesystem::path(absolute).lexically_normal().string();
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv, int& exitCode) {
  Options o;
  int32_t baud = 0;
  CLI::App app{"flashdesk-cli: loads firmware into the device through its serial boot loader.",
               "flashdesk-cli"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.footer(ExitCodeFooter());
  app.add_option("--port", o.ports,
                 "COM1..COM9 (mapped as the window maps them) or a device path; repeat it to "
                 "flash several devices at once (default: the saved port)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  auto* baudOption =
      app.add_option("--baud", baud, "bit rate (default: the saved one, else 115200)")
          ->check(CLI::Range(1, kHighestBitRate));
  app.add_flag("--simulate", o.simulate,
               "use a simulated device in this process instead of a port");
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

  std::vector<std::pair<CLI::App*, const Subcommand*>> subs;
  SerialArguments serial;
  for (const auto& entry : kSubcommands) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.help);
    AddArguments(*sub, entry, o);
    if (entry.action == Action::Station) AddStationArguments(*sub, o, serial);
    subs.emplace_back(sub, &entry);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    exitCode = app.exit(error) == 0 ? kExitOk : kExitUsage;
    return std::nullopt;
  }
  for (const auto& [sub, entry] : subs) {
    if (sub->parsed()) {
      o.action = entry->action;
      o.command = entry->command;
    }
  }
  if (baudOption->count() > 0) o.baud = baud;
  if (o.action == Action::Station && !FinishSerial(serial, o.station)) {
    exitCode = kExitUsage;
    return std::nullopt;
  }
  if (o.simulate && o.action == Action::Station) {
    std::fprintf(stderr,
                 "flashdesk-cli: station: --simulate serves a single board; run flashdesk-sim "
                 "--swaps N for fixtures whose boards are swapped\n");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  if (o.simulate && !o.ports.empty()) {
    std::fprintf(stderr, "flashdesk-cli: --simulate serves its own device; leave out --port\n");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  if (o.command == Command::Read && o.ports.size() > 1) {
    std::fprintf(stderr, "flashdesk-cli: read takes one port: each device needs its own file\n");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  // An empty output name would otherwise reach the file system as "" and
  // fail there with no reason worth showing.
  const bool reading = o.action == Action::Device && o.command == Command::Read;
  const bool noOutputName =
      (reading && o.file.empty()) || (o.action == Action::Image && o.output.empty());
  if (noOutputName) {
    std::fprintf(stderr, "flashdesk-cli: %s needs a file name to write; an empty one was given\n",
                 reading ? "read" : "image --output");
    exitCode = kExitUsage;
    return std::nullopt;
  }
#ifndef _WIN32
  // COM0 or COM10 would be taken as a file in the current folder and then
  // reported missing there; say what the COM names are instead.
  for (const std::string& port : o.ports) {
    std::error_code ignored;
    if (!IsPortName(port) && LooksLikeComName(port) && !std::filesystem::exists(port, ignored)) {
      std::fprintf(stderr,
                   "flashdesk-cli: --port %s: the COM entries are COM1..COM9 (mapped through "
                   "[PORTS] of the settings file); give any other port as its device path, such "
                   "as /dev/ttyUSB0\n",
                   port.c_str());
      exitCode = kExitUsage;
      return std::nullopt;
    }
  }
#endif
  // The settings file keeps one value a line: a line break would end the
  // entry and begin another.
  if (o.mapDevice.find_first_of("\r\n") != std::string::npos) {
    std::fprintf(stderr, "flashdesk-cli: save --map: a device path cannot hold a line break\n");
    exitCode = kExitUsage;
    return std::nullopt;
  }
  // A device path is a path like the others; a port name is a name.
  for (std::string& port : o.ports) {
    if (!IsPortName(port)) port = Absolute(port);
  }
  // A port given twice would be opened twice: the second open finds it busy.
  for (size_t i = 0; i < o.ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (o.ports[i] == o.ports[j]) {
        std::fprintf(stderr, "flashdesk-cli: --port %s is given twice\n", o.ports[i].c_str());
        exitCode = kExitUsage;
        return std::nullopt;
      }
      if (SameFile(o.ports[i], o.ports[j])) {
        std::fprintf(stderr, "flashdesk-cli: --port %s and --port %s are the same device\n",
                     o.ports[j].c_str(), o.ports[i].c_str());
        exitCode = kExitUsage;
        return std::nullopt;
      }
    }
  }
  o.file = Absolute(o.file);
  o.output = Absolute(o.output);
  o.station.logPath = Absolute(o.station.logPath);
  o.station.counterPath = Absolute(o.station.counterPath);
  o.mapDevice = Absolute(o.mapDevice);
  return o;
}

}  // namespace flashdesk::cli
