// The station from the command line: the engine's configuration
// (production/station.h) from the options, the terminal view and (with
// --json) the JSON lines as its observers, and its run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "client/link.h"
#include "image/program_image.h"
#include "settings/settings.h"

namespace flashdesk::cli {

struct StationSetup {
  const Options& options;
  const FlashImage& image;  // as imported
  std::vector<std::string> ports;
  int32_t bitRate = 0;
  Link& link;
  const SettingsFile& settings;
  Console& console;
  // Puts one JSON line on standard output (with --json).
  std::function<void(const std::string&)> json;
};

// Returns the exit status (session/exit_status.h).
int RunStation(const StationSetup& setup);

}  // namespace flashdesk::cli
