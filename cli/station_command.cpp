// station FILE: the production line (production/station.h) on every port
// given, with its serial numbers, retries and log, shown by its terminal view
// and (with --json) its JSON lines.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/device_ports.h"
#include "cli/image_import.h"
#include "cli/saved_choices.h"
#include "cli/station_dashboard.h"
#include "cli/station_json_lines.h"
#include "cli/station_terminal_view.h"
#include "production/station.h"
#include "session/exit_status.h"

namespace flashdesk::cli {
namespace {

// The serial-number options as given; the field they describe is made once
// each of them is checked.
struct SerialArguments {
  std::optional<uint32_t> address;
  std::string format = "u32le";
  int width = 0;
  std::string prefix;
};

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

// The field the serial options describe: the form decides whether a width
// belongs to it.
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

// The address and its source need each other, and the rest need the
// address; each rule is refused in words that say what to add. Whether the
// address has a source (a file, or a plant database the environment may
// name) is checked once parsed (CheckSources).
void SerialRules(CommandLine& line, CLI::Option* address,
                 const std::vector<CLI::Option*>& needAddress, CLI::Option* counter,
                 CLI::Option* list, CLI::Option* last) {
  for (CLI::Option* option : needAddress) option->needs(address);
  list->excludes(counter);
  last->excludes(list);
  const auto given = [](const CLI::Option* option) { return option->count() > 0; };
  line.ruleWords.push_back({[=] {
                              return !given(address) &&
                                     std::any_of(needAddress.begin(), needAddress.end(), given);
                            },
                            "station: the serial-number options need --serial-address"});
  line.ruleWords.push_back(
      {[=] { return given(list) && given(counter); },
       "station: --serial-list and --serial-counter are two sources of numbers: give one"});
  line.ruleWords.push_back(
      {[=] { return given(list) && given(last); },
       "station: --last-serial ends a counter; a list ends with its last value"});
}

// Where the numbers come from, and what a plant database needs; the
// environment may name the database, so these are checked once parsed.
void CheckSources(const StationOptions& s) {
  const bool database = DatabaseNamed(s.database);
  const bool file = !s.counterPath.empty() || !s.serialListPath.empty();
  if (s.serial && !file && !database) {
    throw UsageError(
        "station: --serial-address needs --serial-counter FILE, --serial-list FILE or a plant "
        "database (--database with --product)");
  }
  if (s.serial && !file && s.product.empty()) {
    throw UsageError("station: serial numbers from the plant database need --product NAME");
  }
  if (!s.product.empty() && !database) {
    throw UsageError(std::string("station: --product names a counter row of the plant "
                                 "database: give --database, --database-file or ") +
                     kDatabaseEnvironment);
  }
  if (database && s.logPath.empty()) {
    throw UsageError(
        "station: a plant database needs --log FILE: its rows wait there while the database "
        "cannot take them");
  }
}

void SerialOptions(CLI::App& sub, CommandLine& line) {
  // Kept as long as the subcommand, whose callback finishes the field.
  const auto serial = std::make_shared<SerialArguments>();
  CLI::Option_group* group = sub.add_option_group(
      "Serial numbers", "a number per board, taken from a counter file and written into the image");
  CLI::Option* address =
      group
          ->add_option("--serial-address", serial->address,
                       "write a serial number per board at this physical address (0x1D...), "
                       "which the HEX file leaves blank")
          ->type_name("ADDRESS")
          ->check(Refuse(AddressRefusal));
  CLI::Option* counter =
      group
          ->add_option("--serial-counter", line.options.station.counterPath,
                       "the file holding the next serial number; each board takes one")
          ->transform(Absolute());
  const std::vector<CLI::Option*> details = {
      group
          ->add_option("--serial-format", serial->format,
                       "u32le, u32be (4 bytes), dec or hex (ASCII, --serial-width digits)")
          ->check(CLI::IsMember({"u32le", "u32be", "dec", "hex"}))
          ->capture_default_str(),
      group->add_option("--serial-width", serial->width, "digits of the dec and hex forms")
          ->check(WholeNumber())
          ->check(CLI::Range(1, 20)),
      group->add_option("--serial-prefix", serial->prefix, "text written before the number"),
  };
  CLI::Option* list =
      group
          ->add_option("--serial-list", line.options.station.serialListPath,
                       "a file of values given by the plant (one a line), each board taking "
                       "the next one not given yet")
          ->type_name("FILE")
          ->transform(Absolute());
  CLI::Option* last =
      group
          ->add_option("--last-serial", line.options.station.lastSerial,
                       "the last number a counter gives (a production order's end): the "
                       "station then refuses the next board")
          ->type_name("N");
  CLI::Option* keep = group->add_flag(
      "--keep-serial", line.options.station.keepSerial,
      "a board that already holds a serial number in the field (sent back for re-flashing) "
      "keeps it");
  std::vector<CLI::Option*> needAddress = details;
  needAddress.insert(needAddress.end(), {counter, list, last, keep});
  SerialRules(line, address, needAddress, counter, list, last);
  StationOptions& s = line.options.station;
  sub.callback([serial, &s] {
    FinishSerial(*serial, s);
    CheckSources(s);
  });
}

// The engine's configuration from the command line.
StationConfig Config(const Options& options, FlashImage image, std::vector<std::string> ports,
                     int32_t bitRate) {
  const StationOptions& station = options.station;
  StationConfig config;
  config.ports = std::move(ports);
  config.bitRate = bitRate;
  config.readWaitMs = options.readWaitMs.value_or(0);
  config.holdBackMs = options.holdBackMs;
  config.retries = station.retries;
  config.boards = station.boards;
  config.run = station.run;
  config.serial = station.serial;
  config.counterPath = station.counterPath;
  config.serialListPath = station.serialListPath;
  if (station.lastSerial) config.lastSerial = *station.lastSerial;
  config.keepSerial = station.keepSerial;
  config.product = station.product;
  config.stationName = station.stationName;
  config.logPath = station.logPath;
  config.trace = options.trace;
  config.image = std::move(image);
  config.imageFile = options.file;
  return config;
}

}  // namespace

void AddStationCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand(
      "station",
      "production line: on every port, wait for a board, erase it, write FILE (with a serial "
      "number), verify, confirm, log it, wait for the next");
  Chooses(*sub, line, Action::Station, JobCommand::Write);
  StationOptions& s = line.options.station;
  // One simulated board cannot stand in for fixtures whose boards are
  // swapped; flashdesk-sim --swaps N serves those.
  if (line.simulate) {
    sub->excludes(line.simulate);
    line.ruleWords.push_back(
        {[sub, simulate = line.simulate] { return sub->parsed() && simulate->count() > 0; },
         "station: --simulate serves a single board; run flashdesk-sim --swaps N for fixtures "
         "whose boards are swapped"});
  }
  TakesGlobalOptions(
      *sub, line,
      {"--port", "--baud", "--trace", "--json", "--quiet", "--read-wait", "--hold-back"});
  HexFileArgument(*sub, line);
  sub->add_flag("--run", s.run, "start the application once a board is written");
  sub->add_option("--retries", s.retries,
                  "further attempts, from the erase, for a board that failed")
      ->check(WholeNumber())
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  sub->add_option("--boards", s.boards, "end each port after this many boards (0: until stopped)")
      ->check(WholeNumber())
      ->check(CLI::Range(0, std::numeric_limits<int>::max()))
      ->capture_default_str();
  sub->add_option("--log", s.logPath, "append one JSON line per board and attempt to this file")
      ->transform(Absolute());
  SerialOptions(*sub, line);
  CLI::Option_group* plant = DatabaseConnectionOptions(*sub, s.database);
  plant
      ->add_option("--product", s.product,
                   "the product whose counter row (or list) in the plant database gives the "
                   "serial numbers; its name is in every row")
      ->type_name("NAME");
  plant
      ->add_option("--station-name", s.stationName,
                   "the station's name in the plant database's rows (default: the host's name)")
      ->type_name("NAME");
  DashboardOptions(*sub, line);
}

int RunStationCommand(CommandContext& context) {
  ImportedImage imported = ImportImage(context);
  if (imported.exitCode != kExitOk) {
    return ReportNoDeviceRun(context, "station", imported.exitCode, imported.statusText,
                             imported.problem);
  }
  const int32_t bitRate = ChosenBitRate(context.options, context.settings);
  DevicePorts ports;
  if (!ports.Choose(context, bitRate)) {
    return ReportNoDeviceRun(context, "station", kExitUsage, imported.statusText, ports.Problem());
  }
  StationConfig config = Config(context.options, std::move(imported.image), ports.Names(), bitRate);
  if (DatabaseNamed(context.options.station.database)) {
    std::string why;
    const auto connection = ConnectionText(context.options.station.database, why);
    if (!connection) {
      context.Failure("station refused: " + why);
      return ReportNoDeviceRun(context, "station", kExitDatabase, imported.statusText,
                               "station refused: " + why);
    }
    config.database = *connection;
  }
  // Output nobody reads any more (the terminal closed, the reader of a pipe
  // gone) ends the station as the first Ctrl-C does: the boards in progress
  // finish and are logged.
  StationStop stop;
  context.console.OnWriteFailed([&stop] { stop.Request(); });
  StationTerminalView view(context.console, config.ports.size(), context.options.quiet);
  StationJsonLines json(stdout, [&stop] { stop.Request(); });
  std::vector<StationObserver*> observers = {&view};
  if (context.options.json) observers.push_back(&json);
  // A dashboard that cannot take its port stops the station before any board.
  std::string why;
  int refused = kExitOk;
  const std::unique_ptr<dashboard::StationDashboard> dashboard =
      MakeDashboard(context, config, stop, why, refused);
  if (refused != kExitOk) {
    for (StationObserver* observer : observers) observer->Refused(why, refused);
    context.console.OnWriteFailed(nullptr);
    return refused;
  }
  if (dashboard) observers.push_back(dashboard.get());
  const int exitStatus = RunStation(config, context.link, context.settings, observers, &stop);
  context.console.OnWriteFailed(nullptr);
  return exitStatus;
}

}  // namespace flashdesk::cli
