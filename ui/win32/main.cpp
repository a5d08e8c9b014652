// flashdesk on Windows: loads the main window and runs its message loop
// until the window closes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// commctrl.h after windows.h
#include <commctrl.h>

#include "client/link.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "ui/win32/frm_bootload.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  flashdesk::BoundLink link;
  flashdesk::win32::Modals modals;
  flashdesk::win32::FrmBootload window(link, flashdesk::SystemClock(),
                                       flashdesk::SettingsFile::BesideProgram(), modals);
  if (!window.Create(instance, showCommand)) return 1;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (window.TranslateKeys(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}
