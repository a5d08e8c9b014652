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

// The USB adapter a port is on, as its descriptors name it. A text the
// adapter does not give is empty; the ids are 0 where the system does not
// say them.
struct UsbAdapter {
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// One serial port the system has.
struct PortListing {
  std::string device;  // the name that opens it: /dev/ttyUSB0, COM3
  // The system's own name for it where that says more than the device and
  // the adapter (Windows' friendly name, "USB Serial Port (COM3)").
  std::string description;
  std::optional<UsbAdapter> usb;
  // The system's names for it that do not change when other ports come and
  // go: /dev/serial/by-id/... (the adapter) and /dev/serial/by-path/... (the
  // socket) on Linux; none on Windows, whose COM number stays with the adapter.
  std::vector<std::string> stableNames;
};

// Every serial port the system lists, ordered by name (COM ports by their
// number): on Linux through libserialport (the devices under /sys/class/tty
// with a device behind them, legacy ttyS entries without a UART left out,
// and the USB descriptors of their adapters), with the stable names from
// /dev/serial; on Windows the COM ports of the system's device namespace,
// described by SetupAPI's ports class where it knows them.
std::vector<PortListing> ListPorts();

// Why the system's ports cannot be listed (on Linux, libserialport could not
// be loaded), in words; empty when they can. ListPorts lists none then.
std::string PortListUnavailable();

// The links under `devFolder`/serial/by-id and /serial/by-path that lead to
// `device`, as paths under `devFolder`, sorted: by-id first.
std::vector<std::string> StableNamesOf(const std::string& device,
                                       const std::string& devFolder = "/dev");

// The adapter of the listed port that `name` opens, if it is on one.
std::optional<UsbAdapter> AdapterOf(const std::vector<PortListing>& ports, const std::string& name);

// A port named by its adapter's USB serial number: "usb-serial:FT1234".
inline constexpr const char* kAdapterSerialPrefix = "usb-serial:";

// The serial number `name` gives after the prefix; nothing for any other
// name.
std::optional<std::string> AdapterSerialIn(const std::string& name);

// Where an adapter's serial number leads: the one listed port whose adapter
// has it (letter case aside, as Windows keeps it in capitals), or why there
// is none to take.
struct AdapterLookup {
  std::optional<std::string> device;
  std::string problem;  // no such adapter, or the ports that share the number
};
AdapterLookup FindAdapterPort(const std::vector<PortListing>& ports, const std::string& serial);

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
// program or not permitted, and what to do about it. A name left as
// usb-serial:SERIAL (no single port has that adapter) says which it was.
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
