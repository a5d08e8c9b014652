// The machine's serial ports and the COM entry each one is mapped to.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace flashdesk::cli {

struct SerialPort {
  std::string path;      // /dev/ttyUSB0
  std::string comEntry;  // "COM3", or empty when no entry opens it
};

// The ports the system lists (ports::ListSerialPorts), each with the COM
// entry that opens it, then any further port that a COM entry of the
// settings opens and that is there.
std::vector<SerialPort> ListSerialPorts(const SettingsFile& settings);

}  // namespace flashdesk::cli
