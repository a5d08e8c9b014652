/*
 * Looks an adapter's serial number up among the ports listed at the moment of the call, then
 * resolves the device found like a plain name.
 */
#include "session/port_name.h"

#include "link/ports.h"
#include "settings/port_map.h"

namespace flashdesk {

std::string PortToOpen(const SettingsFile& settings, const std::string& name) {
  const auto serial = ports::AdapterSerialIn(name);
  if (!serial) return ResolvePortName(settings, name);
  const ports::AdapterLookup found = ports::FindAdapterPort(ports::ListPorts(), *serial);
  return found.device ? ResolvePortName(settings, *found.device) : name;
}

}  // namespace flashdesk
