// Runs a parsed command line: the file commands (check, image), the port
// list, and the device commands on one port or, one thread each, on several.
#pragma once

#include "cli/options.h"

namespace flashdesk::cli {

// Returns the exit status (session/exit_status.h).
int RunCommandLine(const Options& options);

}  // namespace flashdesk::cli
