// The production-line station: on every port at once, one thread each, wait
// for a board (a synchronisation answer), erase it, write the image with its
// own serial number, verify and confirm it (and start it, if asked), log
// every attempt, wait until the board is taken off, and wait for the next.
// Ctrl-C or SIGTERM lets the boards in progress finish; a second one stops
// them. Ends with a summary per port.
#pragma once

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
  const FlashImage& image;  // as imported; each port patches a copy of its own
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
