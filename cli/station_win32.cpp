// The station is not part of the Windows build yet: it says so.
#include "cli/exit_codes.h"
#include "cli/station.h"

namespace flashdesk::cli {

int RunStation(const StationSetup& setup) {
  setup.console.TraceLine("flashdesk-cli: station: not available in the Windows build");
  return kExitUsage;
}

}  // namespace flashdesk::cli
