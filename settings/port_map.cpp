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

}  // namespace

int PortEntryIndex(const std::string& name) {
  if (name.size() != kComPrefix.size() + 1) return 0;
  if (!ini::EqualNoCase(std::string_view(name).substr(0, kComPrefix.size()), kComPrefix)) return 0;
  const int digit = name.back() - '0';
  return (digit >= kFirstPortEntry && digit <= kLastPortEntry) ? digit : 0;
}

std::string ResolvePortName(const SettingsFile& settings, const std::string& portName) {
#ifdef _WIN32
  (void)settings;
  return portName;
#else
  const int index = PortEntryIndex(portName);
  if (index == 0) return portName;
  const std::string key = std::string(kComPrefix) + std::to_string(index);
  const std::string mapped = settings.ReadSettingText(kSectionPorts, key, kMaxDevicePath);
  return mapped.empty() ? kDefaultDevicePrefix + std::to_string(index - 1) : mapped;
#endif
}

}  // namespace flashdesk
