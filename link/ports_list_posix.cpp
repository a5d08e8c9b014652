// The serial ports of a Linux system. libserialport lists them with the USB
// descriptors of their adapters, from what the kernel shows under
// /sys/class/tty; udev's links under /dev/serial give the names that stay
// when other ports come and go, which libserialport does not know. The
// library is bound at the first listing (link/serial_port_library.h).
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>

#include "link/ports.h"
#include "link/serial_port_library.h"

namespace flashdesk::ports {
namespace {

namespace fs = std::filesystem;

// udev's folders of stable names: the adapter's, then the socket's.
constexpr const char* kStableNameFolders[] = {"serial/by-id", "serial/by-path"};

// The library bound once a run and never closed, or why it cannot be.
const detail::SerialPortBinding& Binding() {
  static const detail::SerialPortBinding* const binding =
      new detail::SerialPortBinding(detail::BindSerialPort(kSerialPortLibrary));
  return *binding;
}

// Its functions: called only once the binding is known to hold them.
const SerialPortFunctions& Sp() { return Binding().functions; }

struct PortListFree {
  void operator()(sp_port** list) const { Sp().sp_free_port_list(list); }
};

std::string Text(const char* text) { return text ? text : ""; }

std::optional<UsbAdapter> UsbAdapterOf(const sp_port* port) {
  if (Sp().sp_get_port_transport(port) != SP_TRANSPORT_USB) return std::nullopt;
  UsbAdapter adapter;
  adapter.manufacturer = Text(Sp().sp_get_port_usb_manufacturer(port));
  adapter.product = Text(Sp().sp_get_port_usb_product(port));
  adapter.serialNumber = Text(Sp().sp_get_port_usb_serial(port));
  int vendor = 0;
  int product = 0;
  if (Sp().sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
    adapter.vendorId = static_cast<uint16_t>(vendor);
    adapter.productId = static_cast<uint16_t>(product);
  }
  return adapter;
}

PortListing Listing(const sp_port* port) {
  PortListing entry;
  entry.device = Text(Sp().sp_get_port_name(port));
  entry.usb = UsbAdapterOf(port);
  // For a USB port the description is made of the adapter's texts, and for
  // a plain one it is the device's own name: neither says more.
  const std::string description = Text(Sp().sp_get_port_description(port));
  if (!entry.usb && description != fs::path(entry.device).filename().string()) {
    entry.description = description;
  }
  entry.stableNames = StableNamesOf(entry.device);
  return entry;
}

}  // namespace

namespace detail {

SerialPortBinding BindSerialPort(const std::string& soname) {
  static const char* const kNames[] = {
#define FLASHDESK_SERIAL_PORT_NAME(name) #name,
      FLASHDESK_SERIAL_PORT_FUNCTIONS(FLASHDESK_SERIAL_PORT_NAME)
#undef FLASHDESK_SERIAL_PORT_NAME
  };
  SerialPortBinding binding;
  std::string why;
  binding.library = SystemLibrary::Open(soname, why);
  if (!binding.library.IsOpen()) {
    binding.problem = "the port listing library " + soname + " could not be loaded: " + why;
    return binding;
  }
  void* slots[std::size(kNames)] = {};
  const std::string missing = BindFunctions(binding.library, kNames, slots, std::size(kNames));
  if (!missing.empty()) {
    binding.problem = "the port listing library " + soname + " has no function " + missing;
    binding.library = SystemLibrary();
    return binding;
  }
  // The slots are in the order of the names, which is the table's.
  size_t i = 0;
#define FLASHDESK_SERIAL_PORT_TAKE(name) \
  binding.functions.name = reinterpret_cast<decltype(&::name)>(slots[i++]);
  FLASHDESK_SERIAL_PORT_FUNCTIONS(FLASHDESK_SERIAL_PORT_TAKE)
#undef FLASHDESK_SERIAL_PORT_TAKE
  return binding;
}

}  // namespace detail

std::string PortListUnavailable() { return Binding().problem; }

std::vector<PortListing> ListPorts() {
  if (!Binding().Bound()) return {};
  sp_port** found = nullptr;
  if (Sp().sp_list_ports(&found) != SP_OK || found == nullptr) return {};
  const std::unique_ptr<sp_port*, PortListFree> list(found);
  std::vector<PortListing> listed;
  for (sp_port** port = list.get(); *port != nullptr; ++port) listed.push_back(Listing(*port));
  std::sort(listed.begin(), listed.end(),
            [](const PortListing& a, const PortListing& b) { return a.device < b.device; });
  return listed;
}

std::vector<std::string> StableNamesOf(const std::string& device, const std::string& devFolder) {
  std::error_code error;
  const fs::path target = fs::canonical(device, error);
  if (error) return {};
  std::vector<std::string> names;
  for (const char* folder : kStableNameFolders) {
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(fs::path(devFolder) / folder, error)) {
      std::error_code unresolved;
      const fs::path leadsTo = fs::canonical(entry.path(), unresolved);
      if (!unresolved && leadsTo == target) inFolder.push_back(entry.path().string());
    }
    std::sort(inFolder.begin(), inFolder.end());
    names.insert(names.end(), inFolder.begin(), inFolder.end());
  }
  return names;
}

}  // namespace flashdesk::ports
