#include <windows.h>

#include "cli/port_check.h"

namespace flashdesk::cli {
namespace {

struct ErrorProblem {
  DWORD error;
  OpenProblem problem;
};

// Windows refuses a COM port that another program holds with "access denied".
constexpr ErrorProblem kOpenErrors[] = {
    {ERROR_FILE_NOT_FOUND, OpenProblem::NoSuchDevice},
    {ERROR_PATH_NOT_FOUND, OpenProblem::NoSuchDevice},
    {ERROR_ACCESS_DENIED, OpenProblem::Busy},
    {ERROR_SHARING_VIOLATION, OpenProblem::Busy},
};

}  // namespace

OpenDiagnosis DiagnoseOpenFailure(const std::string& path) {
  if (path.empty()) {
    return {OpenProblem::NoName,
            "no port name: --port needs COM1..COM9 ('flashdesk-cli ports' lists the serial ports)"};
  }
  // A folder refuses the open with "access denied", as a held port does.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {OpenProblem::NotSerial, "not a serial port: " + path + " is a folder"};
  }
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    // A file on a disk or a pipe opens, but takes no line settings.
    const DWORD type = GetFileType(port);
    CloseHandle(port);
    if (type != FILE_TYPE_CHAR) return {OpenProblem::NotSerial, "not a serial port: " + path};
    return {OpenProblem::Other, "cannot open " + path + ": the port refused its settings"};
  }
  const DWORD error = GetLastError();
  for (const auto& entry : kOpenErrors) {
    if (entry.error != error) continue;
    if (entry.problem == OpenProblem::Busy) {
      return {entry.problem, "busy: another program holds " + path + "; close it and retry"};
    }
    return {entry.problem, "no such device: " + path +
                               " does not exist ('flashdesk-cli ports' lists the serial ports)"};
  }
  return {OpenProblem::Other, "cannot open " + path + ": system error " + std::to_string(error)};
}

}  // namespace flashdesk::cli
