// framelink: the serial link to the boot loader. Opens and configures the
// port, frames, sends and receives packets, and makes the one-byte
// synchronisation exchange. It keeps no state: every call works on the port
// handle the caller passes.
//
// Handles and results are 32-bit signed; counts are taken from the low 16
// bits of their argument as unsigned values; buffers are plain byte pointers.
// A buffer handed to GetPacket or SendGetPacket must hold maximum + 1 bytes.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#define FRAMELINK_CALL __stdcall
#ifdef FRAMELINK_BUILD
#define FRAMELINK_API __declspec(dllexport)
#else
#define FRAMELINK_API __declspec(dllimport)
#endif
#else
#define FRAMELINK_CALL
#define FRAMELINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the packet functions.
#define FRAMELINK_IO_ERROR (-1)     /* a system read or write call failed */
#define FRAMELINK_TIMEOUT (-2)      /* no byte within the 5 ms read time-out */
#define FRAMELINK_OVERFLOW (-3)     /* a data byte with maximum + 1 bytes stored */
#define FRAMELINK_BAD_CHECKSUM (-4) /* end byte reached, sum check failed */
#define FRAMELINK_NO_REPLY (-5)     /* every attempt timed out or failed its sum */

/* Opens the named port exclusively at the bit rate (8N1, no flow control,
   DTR and RTS off, 5 ms read time-out). The third argument is not used.
   Returns a handle above 0, or -1 with nothing left open. */
FRAMELINK_API int32_t FRAMELINK_CALL OpenTavix(const char* portName, int32_t bitRate,
                                               int32_t unused);
/* Closes the handle: nonzero when the system closed it, 0 when it refused. */
FRAMELINK_API int32_t FRAMELINK_CALL CloseTavix(int32_t handle);
/* Frames and sends the payload. Returns its length, or -1. */
FRAMELINK_API int32_t FRAMELINK_CALL SendPacket(int32_t handle, uint8_t* payload, int32_t length);
/* Receives one frame. Returns the bytes stored (payload and checksum), or -1 to -4. */
FRAMELINK_API int32_t FRAMELINK_CALL GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum);
/* Sends the request and receives its reply into the same buffer, retrying
   time-outs and sum errors. Returns the bytes stored, or -1, -3 or -5. */
FRAMELINK_API int32_t FRAMELINK_CALL SendGetPacket(int32_t handle, uint8_t* buffer,
                                                   int32_t requestLength, int32_t maximum,
                                                   int32_t attempts);
/* Sends one 0x55 and reads one byte into *byte. Returns the bytes read, 0 or 1. */
FRAMELINK_API int32_t FRAMELINK_CALL SyncTavix(int32_t handle, uint8_t* byte);

#ifdef __cplusplus
}
#endif
