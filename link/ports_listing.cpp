// What the listed ports say of their adapters, the same on every system: the
// adapter behind a port name, and the port an adapter's serial number leads
// to.
#include <algorithm>
#include <cctype>

#include "link/adapter_name.h"
#include "link/ports.h"

namespace flashdesk::ports {
namespace {

bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

OpenDiagnosis DiagnoseAdapterName(const std::string& name, const std::string& serial) {
  const AdapterLookup found = FindAdapterPort(ListPorts(), serial);
  if (found.device) {
    return {OpenProblem::Other, "cannot open " + name + ": its adapter is on " + *found.device +
                                    " now, which did not open"};
  }
  return {OpenProblem::NoSuchDevice, "cannot open " + name + ": " + found.problem};
}

std::optional<UsbAdapter> AdapterOf(const std::vector<PortListing>& ports,
                                    const std::string& name) {
  const std::string canonical = CanonicalPortName(name);
  for (const PortListing& port : ports) {
    if (CanonicalPortName(port.device) == canonical) return port.usb;
  }
  return std::nullopt;
}

std::optional<std::string> AdapterSerialIn(const std::string& name) {
  const std::string prefix = kAdapterSerialPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return name.substr(prefix.size());
}

AdapterLookup FindAdapterPort(const std::vector<PortListing>& ports, const std::string& serial) {
  if (serial.empty()) {
    return {std::nullopt, "no serial number after " + std::string(kAdapterSerialPrefix)};
  }
  std::vector<const PortListing*> found;
  for (const PortListing& port : ports) {
    if (port.usb && SameTextNoCase(port.usb->serialNumber, serial)) found.push_back(&port);
  }
  if (found.size() == 1) return {found.front()->device, ""};
  if (found.empty()) {
    // An empty list because the system's ports cannot be listed says that,
    // not that the adapter is not plugged in.
    if (ports.empty()) {
      const std::string unavailable = PortListUnavailable();
      if (!unavailable.empty()) return {std::nullopt, unavailable};
    }
    return {std::nullopt, "no adapter with serial number " + serial +
                              " is plugged in ('flashdesk-cli ports' lists the adapters and "
                              "their serial numbers)"};
  }
  // An adapter with several ports (FT2232, FT4232) gives each the same
  // number: the ports' own names tell them apart.
  std::vector<std::string> names;
  for (const PortListing* port : found) {
    names.push_back(port->stableNames.empty() ? port->device : port->stableNames.front());
  }
  return {std::nullopt, std::to_string(found.size()) +
                            " ports have an adapter with serial number " + serial + ": " +
                            Joined(names) + "; name one of them instead"};
}

}  // namespace flashdesk::ports
