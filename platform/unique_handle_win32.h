// A Windows file or device HANDLE, owned: closed when it goes.
#pragma once

#include <windows.h>

#include "platform/owned_handle.h"

namespace flashdesk {

struct Win32HandleTraits {
  using Value = HANDLE;
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static bool Close(HANDLE handle) { return CloseHandle(handle) != 0; }
};

using UniqueHandle = OwnedHandle<Win32HandleTraits>;

}  // namespace flashdesk
