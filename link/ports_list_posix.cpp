// The serial ports of a Linux system. libserialport lists them with the USB
// descriptors of their adapters, from what the kernel shows under
// /sys/class/tty; udev's links under /dev/serial give the names that stay
// when other ports come and go, which libserialport does not know.
#include <libserialport.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "link/ports.h"

namespace flashdesk::ports {
namespace {

namespace fs = std::filesystem;

// udev's folders of stable names: the adapter's, then the socket's.
constexpr const char* kStableNameFolders[] = {"serial/by-id", "serial/by-path"};

struct PortListFree {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

std::string Text(const char* text) { return text ? text : ""; }

std::optional<UsbAdapter> UsbAdapterOf(const sp_port* port) {
  if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return std::nullopt;
  UsbAdapter adapter;
  adapter.manufacturer = Text(sp_get_port_usb_manufacturer(port));
  adapter.product = Text(sp_get_port_usb_product(port));
  adapter.serialNumber = Text(sp_get_port_usb_serial(port));
  int vendor = 0;
  int product = 0;
  if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
    adapter.vendorId = static_cast<uint16_t>(vendor);
    adapter.productId = static_cast<uint16_t>(product);
  }
  return adapter;
}

PortListing Listing(const sp_port* port) {
  PortListing entry;
  entry.device = Text(sp_get_port_name(port));
  entry.usb = UsbAdapterOf(port);
  // For a USB port the description is made of the adapter's texts, and for
  // a plain one it is the device's own name: neither says more.
  const std::string description = Text(sp_get_port_description(port));
  if (!entry.usb && description != fs::path(entry.device).filename().string()) {
    entry.description = description;
  }
  entry.stableNames = StableNamesOf(entry.device);
  return entry;
}

}  // namespace

std::vector<PortListing> ListPorts() {
  sp_port** found = nullptr;
  if (sp_list_ports(&found) != SP_OK || found == nullptr) return {};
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
