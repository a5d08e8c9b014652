// A stand-in for framelink that exports only three of the six functions, for
// the binding's tests: found beside the test program, it shows the search of
// the program's folder, a lookup by export name and a missing export.
#define FRAMELINK_BUILD
#include "link/framelink.h"

extern "C" {

FRAMELINK_API int32_t FRAMELINK_CALL OpenTavix(const char* portName, int32_t bitRate,
                                               int32_t unused) {
  return portName && portName[0] == 'X' ? bitRate + unused : -1;
}

FRAMELINK_API int32_t FRAMELINK_CALL CloseTavix(int32_t handle) { return handle == 42 ? 1 : 0; }

FRAMELINK_API int32_t FRAMELINK_CALL SyncTavix(int32_t handle, uint8_t* byte) {
  *byte = static_cast<uint8_t>(handle);
  return 1;
}
}
