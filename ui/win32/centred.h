// Dialogs open centred over the window that owns them. The About box places
// itself; the system's own boxes and dialogs (MessageBoxA, the file dialog)
// choose their places themselves, in the middle of the screen, so while one
// opens a hook of this thread moves it as it is first activated.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace flashdesk::win32 {

// Moves `window` so that its centre lies on its owner's, kept inside the
// work area of the owner's monitor.
void CentreOver(HWND window, HWND owner);

// While it lives, the first top-level window of this thread that is
// activated with `owner` as its owner is centred over it.
class CentreNextDialog {
 public:
  explicit CentreNextDialog(HWND owner);
  ~CentreNextDialog();
  CentreNextDialog(const CentreNextDialog&) = delete;
  CentreNextDialog& operator=(const CentreNextDialog&) = delete;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);

  HHOOK hook_ = nullptr;
  HWND owner_ = nullptr;
  CentreNextDialog* outer_ = nullptr;
};

}  // namespace flashdesk::win32
