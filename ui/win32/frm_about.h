// frmAbout on Windows: the modal About box, owned by the main window.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace flashdesk::win32 {

// Shows the About box modally with `owner` as its owner; returns when it
// has closed (OK, Enter or Escape).
void ShowAbout(HWND owner);

}  // namespace flashdesk::win32
