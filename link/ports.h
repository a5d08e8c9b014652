// What flashdesk knows of serial ports besides opening them through the
// link: the ports the system lists, why an open failed, whether an open port
// is gone, waiting for input and the bytes waiting, and how long a USB
// adapter holds received bytes back. Handles are the link's own (from
// OpenTavix); none of these functions reads or writes a byte of the line.
// One backend per platform, ports_posix.cpp or ports_win32.cpp, picked by
// CMake; framelink's six exports know nothing of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashdesk::ports {

// --- The ports there are -------------------------------------------------

// The serial ports the system lists, in order: on Linux the devices under
// /sys/class/tty with a device behind them (legacy ttyS entries without a
// UART are left out), as /dev paths; on Windows the names COM1 to COM9 that
// the system knows.
std::vector<std::string> ListSerialPorts();

// The name of the port itself that `name` opens, the same for every name of
// one port: on POSIX the path with its links resolved (as far as they
// exist), on Windows the name as it stands.
std::string CanonicalPortName(const std::string& name);

// True when something is there to open under the name.
bool PortPresent(const std::string& name);

// --- Why an open failed --------------------------------------------------

enum class OpenProblem {
  NoName,
  NoSuchDevice,
  NoDeviceBehind,
  PermissionDenied,
  Busy,
  NotSerial,
  Other
};

struct OpenDiagnosis {
  OpenProblem problem;
  std::string text;  // the reason and the fix
};

// The link returns -1 for every failed open; this looks again at the path
// it tried and says in words whether the device is missing, held by another
// program or not permitted, and what to do about it.
OpenDiagnosis DiagnoseOpenFailure(const std::string& path);

// --- An open port ----------------------------------------------------------

// Asks the system, without reading or writing, whether the port behind
// `handle` is gone; if so, the reason in words (from `callError`, the code
// the failed call left, where it says so). Nothing when the port is there.
std::optional<std::string> LostPortError(int32_t handle, int callError);

// Waits up to `ms` for a byte to be waiting on the port, without reading
// it. True when one is (or when the port failed, for the read to report).
bool WaitForInput(int32_t handle, int ms);

// The bytes waiting in the driver to be read, or -1 when the system cannot
// say.
int64_t InputWaiting(int32_t handle);

// How long the port's USB adapter holds received bytes back, where the
// system tells (ftdi_sio's latency timer under `ttyClassFolder`, for
// /dev/ttyUSBn and links to it); 0 when it does not.
uint32_t AdapterHoldBackMs(const std::string& devicePath,
                           const std::string& ttyClassFolder = "/sys/class/tty");

}  // namespace flashdesk::ports
