/*
 * Turns a port name into the name to open, by rules chosen at compile time. On Windows the
 * settings play no part and only the form of the name can change; elsewhere a one-digit COM entry
 * is looked up in the settings, with a numbered default device behind it. Both ways pass a name
 * they don't recognise through unchanged.
 */
#include "settings/port_map.h"

#include "settings/ini_text.h"

namespace flashdesk {
namespace {

constexpr std::string_view kComPrefix = "COM";
constexpr int kFirstPortEntry = 1;
constexpr int kLastPortEntry = 9;
// Long enough for /dev/serial/by-id/... names.
constexpr size_t kMaxDevicePath = 4095;
constexpr const char* kDefaultDevicePrefix = "/dev/ttyS";
constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr int kFirstLongComNumber = 10;

// n for "COMn" (any letter case, n from 1 without leading zero), else 0.
int ComNumber(const std::string& name) {
  // At most three digits pass, so the number stays within 999 and cannot overflow.
  if (name.size() <= kComPrefix.size() || name.size() > kComPrefix.size() + 3) return 0;
  if (!ini::EqualNoCase(std::string_view(name).substr(0, kComPrefix.size()), kComPrefix)) return 0;
  if (name[kComPrefix.size()] == '0') return 0;
  int number = 0;
  for (size_t i = kComPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

int PortEntryIndex(const std::string& name) {
  if (name.size() != kComPrefix.size() + 1) return 0;
  if (!ini::EqualNoCase(std::string_view(name).substr(0, kComPrefix.size()), kComPrefix)) return 0;
  // A character that is no digit gives a value outside 1 to 9, negative or too large, and ends as
  // 0.
  const int digit = name.back() - '0';
  return (digit >= kFirstPortEntry && digit <= kLastPortEntry) ? digit : 0;
}

bool IsPortName(const std::string& name) {
#ifdef _WIN32
  return ComNumber(name) > 0 || name.rfind(kDeviceNamespace, 0) == 0;
#else
  return PortEntryIndex(name) != 0;
#endif
}

std::string WindowsDeviceName(const std::string& portName) {
  // ComNumber is 0 for a name that isn't COMn, so one already in the device namespace also returns
  // here and gets no second prefix.
  if (ComNumber(portName) < kFirstLongComNumber) return portName;
  return std::string(kDeviceNamespace) + portName;
}

std::string ResolvePortName(const SettingsFile& settings, const std::string& portName) {
#ifdef _WIN32
  (void)settings;
  return WindowsDeviceName(portName);
#else
  const int index = PortEntryIndex(portName);
  if (index == 0) return portName;
  // Rebuilt from the index, so "com3" also asks for the key COM3.
  const std::string key = std::string(kComPrefix) + std::to_string(index);
  const std::string mapped = settings.ReadSettingText(kSectionPorts, key, kMaxDevicePath);
  // An empty value counts as unmapped; the default numbers start at 0, so COM3 becomes /dev/ttyS2.
  return mapped.empty() ? kDefaultDevicePrefix + std::to_string(index - 1) : mapped;
#endif
}

}  // namespace flashdesk
