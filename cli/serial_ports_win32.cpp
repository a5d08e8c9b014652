#include <windows.h>

#include "cli/serial_ports.h"

namespace flashdesk::cli {
namespace {

constexpr int kPortEntries = 9;
constexpr DWORD kTargetSize = 1024;

}  // namespace

// On Windows a COM entry is the port's own name: the ones the system knows.
std::vector<SerialPort> ListSerialPorts(const SettingsFile&) {
  std::vector<SerialPort> ports;
  char target[kTargetSize];
  for (int i = 1; i <= kPortEntries; ++i) {
    const std::string name = "COM" + std::to_string(i);
    if (QueryDosDeviceA(name.c_str(), target, kTargetSize) != 0) ports.push_back({name, name});
  }
  return ports;
}

}  // namespace flashdesk::cli
