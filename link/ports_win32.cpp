// The port functions on Windows. The COM ports are the names the system's
// device namespace knows; an open is diagnosed from CreateFileA's refusal; a
// vanished COM port (a USB adapter unplugged) refuses every call on its
// handle, and ClearCommError asks without taking a byte.
#include <cctype>

#include "link/adapter_name.h"
#include "link/handle_win32.h"
#include "link/ports.h"
#include "platform/system_error.h"

namespace flashdesk::ports {
namespace {

using framelink::ToHandle;

constexpr const char* kDeviceNamespace = "\\\\.\\";
constexpr DWORD kTargetSize = 1024;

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

bool DeviceKnown(const std::string& name) {
  char target[kTargetSize];
  return QueryDosDeviceA(name.c_str(), target, kTargetSize) != 0;
}

}  // namespace

// A COM port's own name, in capitals and without the device namespace's
// prefix that COM10 and above are opened with.
std::string CanonicalPortName(const std::string& name) {
  std::string canonical = name.rfind(kDeviceNamespace, 0) == 0 ? name.substr(4) : name;
  for (char& c : canonical) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return canonical;
}

bool PortPresent(const std::string& name) { return DeviceKnown(name); }

OpenDiagnosis DiagnoseOpenFailure(const std::string& path) {
  if (const auto serial = AdapterSerialIn(path)) return DiagnoseAdapterName(path, *serial);
  if (path.empty()) {
    return {OpenProblem::NoName,
            "no port name: --port needs a COM port or usb-serial:SERIAL ('flashdesk-cli ports' "
            "lists the serial ports)"};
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

// The refusal of the question itself is the system's word for it; the code
// the failed call left may be stale (a sync try does not report its failure).
std::optional<std::string> LostPortError(int32_t handle, int /*callError*/) {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(ToHandle(handle), &errors, &status)) return std::nullopt;
  return SystemErrorText(LastSystemError());
}

// A wait on the port's event (WaitCommEvent) does not serve a handle opened
// without overlapped I/O: it holds every other call on the handle until a
// byte comes, and Wine returns from it at once, with no event. The bytes
// waiting are asked for every millisecond instead (ClearCommError takes
// none), until `ms` have passed on the performance counter: a Sleep(1)
// lasts a whole timer period where the process has not asked for 1 ms
// periods (platform/port_thread.h), so counting the sleeps would not do.
bool WaitForInput(int32_t handle, int ms) {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER start{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int64_t limit = static_cast<int64_t>(ms) * frequency.QuadPart;
  for (;;) {
    if (InputWaiting(handle) != 0) return true;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    if ((now.QuadPart - start.QuadPart) * 1000 >= limit) return false;
    Sleep(1);
  }
}

int64_t InputWaiting(int32_t handle) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(ToHandle(handle), &errors, &status)) return -1;
  return status.cbInQue;
}

// The Windows drivers keep their latency timer to themselves.
uint32_t AdapterHoldBackMs(const std::string&, const std::string&) { return 0; }

}  // namespace flashdesk::ports
