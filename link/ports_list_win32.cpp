// The serial ports of a Windows system: every COM name in the system's device
// namespace, in the order of their numbers, each described
// by SetupAPI's ports class where the system knows the device behind it (its
// friendly name, the driver's maker, the USB ids and serial number from the
// device's instance id, and the product as the USB device reports it).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <type_traits>

#include "link/ports.h"

namespace flashdesk::ports {
namespace {

// The ports class (GUID_DEVCLASS_PORTS), written out so that no GUID library
// is needed.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// DEVPKEY_Device_BusReportedDeviceDesc: the product string the USB device
// itself reports.
constexpr DEVPROPKEY kBusReportedDescription = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};
constexpr DWORD kFirstNamesSize = 16 * 1024;
constexpr DWORD kLongestNames = 4 * 1024 * 1024;
constexpr DWORD kTextSize = 512;
constexpr int kHighestProbedCom = 256;

using DeviceSet =
    std::unique_ptr<std::remove_pointer_t<HDEVINFO>, decltype(&SetupDiDestroyDeviceInfoList)>;

// n for "COMn" (n from 1), else 0.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0') {
    return 0;
  }
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  }
  return std::atoi(name.c_str() + 3);
}

// Every COM name the device namespace lists, by number, and every one up to
// COM256 that it knows when asked by name (Wine lists none of the ports it
// maps, but finds each one by name).
std::map<int, std::string> ComNames() {
  std::map<int, std::string> names;
  std::string buffer(kFirstNamesSize, '\0');
  DWORD length = 0;
  while ((length = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
             0 &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < kLongestNames) {
    buffer.assign(buffer.size() * 2, '\0');
  }
  buffer.resize(length);
  for (size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
    const std::string name(buffer.c_str() + at);
    if (const int number = ComNumber(name); number > 0) names[number] = name;
    at += name.size() + 1;
  }
  char target[kTextSize];
  for (int number = 1; number <= kHighestProbedCom; ++number) {
    const std::string name = "COM" + std::to_string(number);
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) names[number] = name;
  }
  return names;
}

std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  char text[kTextSize] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &info, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - 1, nullptr) ||
      type != REG_SZ) {
    return "";
  }
  return text;
}

std::string BusReportedDescription(HDEVINFO set, SP_DEVINFO_DATA& info) {
  wchar_t wide[kTextSize] = {};
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, &info, &kBusReportedDescription, &type,
                                 reinterpret_cast<BYTE*>(wide), sizeof wide - sizeof(wchar_t),
                                 nullptr, 0) ||
      type != DEVPROP_TYPE_STRING) {
    return "";
  }
  char text[kTextSize] = {};
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text - 1, nullptr, nullptr) == 0) {
    return "";
  }
  return text;
}

// The COM name the device was given, from its own registry key.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  char name[kTextSize] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const LONG read =
      RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

std::string InstanceIdOf(DEVINST device) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDA(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return "";
  return id;
}

uint16_t HexAfter(const std::string& id, const std::string& label) {
  const size_t at = id.find(label);
  if (at == std::string::npos) return 0;
  return static_cast<uint16_t>(std::strtoul(id.substr(at + label.size(), 4).c_str(), nullptr, 16));
}

// A USB device's instance id ends in its serial number when it has one
// ("USB\VID_0403&PID_6001\FT1234"); the system makes one up with '&' in it
// when it has none. FTDI's own driver names its port "FTDIBUS\VID_0403+
// PID_6001+FT1234A\0000": the serial number with the port's letter after it.
struct UsbIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serialNumber;
};

std::optional<UsbIds> UsbIdsOf(const std::string& id) {
  UsbIds ids{HexAfter(id, "VID_"), HexAfter(id, "PID_"), ""};
  if (id.rfind("FTDIBUS\\", 0) == 0) {
    const size_t plus = id.find('+', id.find("PID_"));
    const size_t slash = id.find('\\', plus);
    if (plus != std::string::npos && slash != std::string::npos && slash > plus + 2) {
      ids.serialNumber = id.substr(plus + 1, slash - plus - 2);
    }
    return ids;
  }
  if (id.rfind("USB\\", 0) != 0) return std::nullopt;
  const std::string last = id.substr(id.rfind('\\') + 1);
  if (last.find('&') == std::string::npos) ids.serialNumber = last;
  return ids;
}

// The adapter behind a port: its own ids, or those of the USB device it is
// an interface of (a composite device's "USB\VID_...&MI_00\..." port).
std::optional<UsbAdapter> AdapterOfDevice(HDEVINFO set, SP_DEVINFO_DATA& info) {
  const std::string id = InstanceIdOf(info.DevInst);
  std::optional<UsbIds> ids = UsbIdsOf(id);
  if (!ids) return std::nullopt;
  DEVINST parent = 0;
  if (ids->serialNumber.empty() && CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS) {
    if (const auto parentIds = UsbIdsOf(InstanceIdOf(parent)))
      ids->serialNumber = parentIds->serialNumber;
  }
  UsbAdapter adapter;
  adapter.manufacturer = RegistryProperty(set, info, SPDRP_MFG);
  adapter.product = BusReportedDescription(set, info);
  if (adapter.product.empty()) adapter.product = RegistryProperty(set, info, SPDRP_DEVICEDESC);
  adapter.serialNumber = ids->serialNumber;
  adapter.vendorId = ids->vendorId;
  adapter.productId = ids->productId;
  return adapter;
}

// What SetupAPI says of the present ports, by COM number.
std::map<int, PortListing> DescribedPorts() {
  std::map<int, PortListing> described;
  DeviceSet set(SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT),
                SetupDiDestroyDeviceInfoList);
  if (set.get() == INVALID_HANDLE_VALUE) {
    set.release();
    return described;
  }
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &info); ++i) {
    PortListing port;
    port.device = PortNameOf(set.get(), info);
    const int number = ComNumber(port.device);
    if (number == 0) continue;
    port.description = RegistryProperty(set.get(), info, SPDRP_FRIENDLYNAME);
    port.usb = AdapterOfDevice(set.get(), info);
    described[number] = std::move(port);
  }
  return described;
}

}  // namespace

// The device namespace and SetupAPI are the system's own: always there.
std::string PortListUnavailable() { return ""; }

std::vector<PortListing> ListPorts() {
  std::map<int, PortListing> described = DescribedPorts();
  std::vector<PortListing> listed;
  for (const auto& [number, name] : ComNames()) {
    const auto found = described.find(number);
    if (found != described.end()) {
      listed.push_back(std::move(found->second));
    } else {
      listed.push_back({name, "", std::nullopt, {}});
    }
  }
  return listed;
}

// Windows keeps no links to its ports: the COM number stays with the adapter.
std::vector<std::string> StableNamesOf(const std::string&, const std::string&) { return {}; }

}  // namespace flashdesk::ports
