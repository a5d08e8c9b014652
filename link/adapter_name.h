// Why a port named by its adapter's serial number did not open, the same on
// every system: the adapter is not plugged in, several ports share its
// number, or it is plugged in and its port refused.
#pragma once

#include <string>

#include "link/ports.h"

namespace flashdesk::ports {

OpenDiagnosis DiagnoseAdapterName(const std::string& name, const std::string& serial);

}  // namespace flashdesk::ports
