// The name a port is opened by, for a port as the user names it: an
// adapter's serial number (usb-serial:FT1234) becomes the port that adapter
// is on at this moment, so a fixture keeps its name when its cable moves to
// another socket; a COM entry becomes the device it is mapped to
// (settings/port_map.h); any other name stands as it is.
#pragma once

#include <string>

#include "settings/settings.h"

namespace flashdesk {

// An adapter that is not plugged in, or whose number several ports share,
// leaves the name as given: its open then fails, and the port functions'
// diagnosis says which it was.
std::string PortToOpen(const SettingsFile& settings, const std::string& name);

}  // namespace flashdesk
