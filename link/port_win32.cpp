// The Win32 backend of framelink: a COM port opened with CreateFileA and
// configured through its DCB and COMMTIMEOUTS, one-byte ReadFile and
// WriteFile, and Sleep(0) as the yield. Handles are the system's HANDLE
// values carried as 32-bit signed integers (handle_win32.h).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// winbase.h defines Yield() as a macro; the byte port has a member of that name.
#undef Yield

#include "link/handle_win32.h"
#include "link/port.h"

namespace framelink {
namespace {

// With these read time-outs a one-byte ReadFile returns at once when a byte
// is waiting, and otherwise waits kReadTimeoutMs for the next byte.
constexpr DWORD kReadIntervalTimeout = MAXDWORD;
constexpr DWORD kReadTotalTimeoutMultiplier = MAXDWORD;
constexpr DWORD kReadTotalTimeoutConstant = kReadTimeoutMs;

constexpr BYTE kDataBits = 8;

// Changes only the line settings the link needs; every other field keeps the
// driver's value.
void ApplyLineSettings(DCB& dcb, int32_t bitRate) {
  dcb.BaudRate = static_cast<DWORD>(bitRate);
  dcb.ByteSize = kDataBits;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
}

// Sets the three read time-outs; both write time-outs keep the driver's value.
void ApplyReadTimeouts(COMMTIMEOUTS& timeouts) {
  timeouts.ReadIntervalTimeout = kReadIntervalTimeout;
  timeouts.ReadTotalTimeoutMultiplier = kReadTotalTimeoutMultiplier;
  timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutConstant;
}

bool Configure(HANDLE port, int32_t bitRate) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) {
    return false;
  }
  ApplyLineSettings(dcb, bitRate);
  if (!SetCommState(port, &dcb)) {
    return false;
  }
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port, &timeouts)) {
    return false;
  }
  ApplyReadTimeouts(timeouts);
  return SetCommTimeouts(port, &timeouts) != 0;
}

}  // namespace

int32_t PortOpen(const char* name, int32_t bitRate) {
  if (name == nullptr || bitRate <= 0) {
    return kNoHandle;
  }
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    return kNoHandle;
  }
  // A handle that would read as "no port" on the caller's side is of no use.
  if (FromHandle(port) <= 0 || !Configure(port, bitRate)) {
    CloseHandle(port);
    return kNoHandle;
  }
  return FromHandle(port);
}

int32_t PortClose(int32_t handle) {
  if (handle <= 0) {
    return 0;
  }
  return CloseHandle(ToHandle(handle)) ? 1 : 0;
}

ReadResult HandlePort::ReadByte() {
  uint8_t byte = 0;
  DWORD count = 0;
  if (handle_ <= 0 || !ReadFile(ToHandle(handle_), &byte, 1, &count, nullptr)) {
    return {ReadStatus::kFailed, 0};
  }
  return count == 1 ? ReadResult{ReadStatus::kByte, byte} : ReadResult{ReadStatus::kTimeout, 0};
}

bool HandlePort::WriteByte(uint8_t byte) {
  DWORD written = 0;
  return handle_ > 0 && WriteFile(ToHandle(handle_), &byte, 1, &written, nullptr) != 0;
}

// Sleep(0) gives the core only to threads of the same or a higher priority:
// nothing to ask for.
void PrepareSender() {}

void HandlePort::Yield() { Sleep(0); }

}  // namespace framelink

// The library's entry routine: success for every reason (process and thread
// attach and detach), and nothing else. framelink keeps no state to set up.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
