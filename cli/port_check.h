// Says in words why a port did not open: the link library returns -1 for
// every failure, but a user needs to know whether the device is missing,
// held by another program or not permitted, and what to do about it.
#pragma once

#include <string>

namespace flashdesk::cli {

enum class OpenProblem {
  NoName,
  NoSuchDevice,
  NoDeviceBehind,
  PermissionDenied,
  Busy,
  NotSerial,
  Other
};

struct OpenDiagnosis {
  OpenProblem problem;
  std::string text;  // the reason and the fix
};

// Looks at the path the link tried to open.
OpenDiagnosis DiagnoseOpenFailure(const std::string& path);

}  // namespace flashdesk::cli
