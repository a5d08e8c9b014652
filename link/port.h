// The platform backend contract of framelink. A backend is one source file
// (port_posix.cpp, port_win32.cpp) that defines the four functions and the
// three HandlePort members below; CMake picks the file for the platform, and
// frame.cpp and exports.cpp use them unchanged.
//
// Handles cross the C boundary as 32-bit signed integers. Above 0 means an
// open port, 0 or below means no port: a backend never hands out 0 or a
// negative value from PortOpen, and treats a handle of 0 or below as a call
// that fails (PortClose returns 0, reads and writes fail) without passing it
// to the system.
//
// No function here throws, prints, or keeps state between calls.
#pragma once

#include <cstdint>

#include "link/byte_port.h"

namespace framelink {

inline constexpr int32_t kNoHandle = -1;

// Opens the named device, exactly as named, for reading and writing with
// exclusive access (a second open of the same port, from this or any
// process, fails), and configures it:
//   - the bit rate in bits per second (any rate the device accepts; a rate of
//     0 or below fails),
//   - 8 data bits, no parity, one stop bit,
//   - no flow control of any kind (no CTS/RTS, DSR/DTR, XON/XOFF),
//   - DTR and RTS held off (a device without modem lines, such as a
//     pseudo-terminal, does not fail the open for this),
//   - bytes passed through unchanged in both directions,
//   - reads as HandlePort::ReadByte needs them (kReadTimeoutMs per byte).
// Everything else keeps the driver's settings; buffers are not cleared.
// A name that does not exist, a device that is not a serial port (a regular
// file, a directory, /dev/null), a port already open, no access, or settings
// the device refuses: returns kNoHandle and leaves nothing open.
// Otherwise returns the handle, above 0.
int32_t PortOpen(const char* name, int32_t bitRate);

// Closes the handle. Returns nonzero when the system closed it, 0 when it
// refused (a handle that is not open, or 0 or below).
int32_t PortClose(int32_t handle);

// Readies the calling thread for the yields of the frame it is about to
// send. On Linux it asks for short time slices (port_posix_slice.h), so that
// on a busy machine a yield does not hand the core to a CPU-bound task for a
// whole default slice; it asks the system afresh each time and keeps
// nothing. Elsewhere it does nothing.
void PrepareSender();

// The byte port over an open handle. Cheap to make: it holds the handle only
// and is made afresh by every exported call; it never closes the handle.
class HandlePort final : public BytePort {
 public:
  explicit HandlePort(int32_t handle) : handle_(handle) {}

  // One system read of one byte, waiting at most kReadTimeoutMs for it.
  ReadResult ReadByte() override;
  // One system write of one byte.
  bool WriteByte(uint8_t byte) override;
  // sched_yield() on POSIX, Sleep(0) on Windows.
  void Yield() override;

 private:
  int32_t handle_;
};

}  // namespace framelink
