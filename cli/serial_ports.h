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

// Ports the kernel lists under /sys/class/tty with a device behind them
// (legacy ttyS entries without a UART are left out), then any further path
// that a COM entry of the settings maps to and that exists.
std::vector<SerialPort> ListSerialPorts(const SettingsFile& settings);

}  // namespace flashdesk::cli
