// What a link handle is on Windows: the open port's HANDLE, carried as the
// 32-bit handle of the link's calls (32-bit Windows only). The backend
// (port_win32.cpp) and the port functions (ports_win32.cpp) turn one into
// the other here and nowhere else; above link/ a handle is only a number
// above 0.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace framelink {

static_assert(sizeof(HANDLE) == sizeof(int32_t), "framelink handles are 32-bit Windows handles");

inline HANDLE ToHandle(int32_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

inline int32_t FromHandle(HANDLE handle) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace framelink
