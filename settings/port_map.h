// Port entries COM1 to COM9 and the names handed to OpenTavix. On Windows a
// COM name goes to the library unchanged. On Linux the section [PORTS] of the
// settings file maps an entry to a device path (COM3=/dev/ttyUSB0); an entry
// that is not mapped opens /dev/ttyS0 for COM1 up to /dev/ttyS8 for COM9.
// Anything that is not a COM entry (a device path) is used as it stands.
#pragma once

#include <string>

#include "settings/settings.h"

namespace flashdesk {

// 1 to 9 for "COM1" to "COM9" (any letter case), else 0.
int PortEntryIndex(const std::string& name);

// The name to open for a port name.
std::string ResolvePortName(const SettingsFile& settings, const std::string& portName);

}  // namespace flashdesk
