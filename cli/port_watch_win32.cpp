// On Windows a vanished COM port (a USB adapter unplugged) refuses every call
// on its handle; ClearCommError asks without taking a byte.
#include <windows.h>

#include "cli/port_watch.h"

namespace flashdesk::cli {
namespace {

std::string SystemText(DWORD error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string result(text, length);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
    result.pop_back();
  return result.empty() ? "system error " + std::to_string(error) : result;
}

}  // namespace

int LastSystemError() { return static_cast<int>(GetLastError()); }

// The refusal of the question itself is the system's word for it; the code
// the failed call left may be stale (a sync try does not report its failure).
std::optional<std::string> LostPortError(int32_t handle, int /*callError*/) {
  const HANDLE port = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port, &errors, &status)) return std::nullopt;
  return SystemText(GetLastError());
}

bool WaitForInput(int32_t handle, int ms) {
  for (int waited = 0;; ++waited) {
    const int64_t waiting = InputWaiting(handle);
    if (waiting != 0) return true;
    if (waited >= ms) return false;
    Sleep(1);
  }
}

int64_t InputWaiting(int32_t handle) {
  const HANDLE port = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return -1;
  return status.cbInQue;
}

// The Windows drivers keep their latency timer to themselves.
uint32_t AdapterHoldBackMs(const std::string&, const std::string&) { return 0; }

}  // namespace flashdesk::cli
