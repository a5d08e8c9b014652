/*
 * Turns the command line's setup into the engine's configuration, attaches the observers that show
 * the run, and hands both to the engine, whose result becomes the exit status.
 */
#include "cli/station.h"

#include "cli/station_json_lines.h"
#include "cli/station_terminal_view.h"
#include "production/station.h"

namespace flashdesk::cli {
namespace {

StationConfig Config(const StationSetup& setup) {
  const Options& options = setup.options;
  const StationOptions& station = options.station;
  StationConfig config;
  config.ports = setup.ports;
  config.bitRate = setup.bitRate;
  config.readWaitMs = options.readWaitMs;
  config.holdBackMs = options.holdBackMs;
  config.retries = station.retries;
  config.boards = station.boards;
  config.run = station.run;
  config.serial = station.serial;
  config.counterPath = station.counterPath;
  config.logPath = station.logPath;
  config.trace = options.trace;
  config.image = setup.image;
  config.imageFile = options.file;
  return config;
}

}  // namespace

int RunStation(const StationSetup& setup) {
  const StationConfig config = Config(setup);
  StationTerminalView view(setup.console, config.ports.size(), setup.options.quiet);
  StationJsonLines json(setup.json);
  // The engine gets plain pointers to locals, so the view and the JSON writer must outlive the
  // run; both are declared before the call that uses them.
  std::vector<StationObserver*> observers = {&view};
  if (setup.options.json) observers.push_back(&json);
  // The qualified name picks the engine's function in the outer namespace, not this one again.
  return flashdesk::RunStation(config, setup.link, setup.settings, observers);
}

}  // namespace flashdesk::cli
