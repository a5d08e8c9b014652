// Port entries COM1 to COM9 and the names handed to OpenTavix. On Windows a
// COM name goes to the library unchanged. On Linux the section [PORTS] of the
// settings file maps an entry to a device path (COM3=/dev/ttyUSB0); an entry
// that is not mapped opens /dev/ttyS0 for COM1 up to /dev/ttyS8 for COM9.
// Anything that is not a COM entry (a device path) is used as it stands.
// On Windows every COM port by name is a port name too (COM10 and above
// have no entry but open all the same), and so is a name in the system's
// device namespace (\\.\COM12).
#pragma once

#include <string>

#include "settings/settings.h"

namespace flashdesk {

// 1 to 9 for "COM1" to "COM9" (any letter case), else 0.
int PortEntryIndex(const std::string& name);

// True for a name that stands for a serial port rather than a file path:
// a COM entry, and on Windows also COMn for any n from 1 and a name that
// starts with \\.\ .
bool IsPortName(const std::string& name);

// The name Windows' CreateFileA opens for a port name: COM10 and above
// (any letter case) in the device namespace, \\.\COM10, because the
// short form works only for COM1 to COM9; every other name unchanged.
std::string WindowsDeviceName(const std::string& portName);

// The name to open for a port name.
std::string ResolvePortName(const SettingsFile& settings, const std::string& portName);

}  // namespace flashdesk
