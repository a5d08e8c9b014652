/*
 * Centres a window over its owner, either at once or, through a CBT hook, when a dialog opened by
 * other code is activated. The CentreNextDialog objects of a thread form a stack: each saves the
 * current one and restores it when destroyed, so they must end in reverse order on the thread that
 * made them.
 */
#include "ui/win32/centred.h"

namespace flashdesk::win32 {
namespace {

// The hook of this thread's innermost dialog under way (a box may open
// another: the file dialog's own messages).
thread_local CentreNextDialog* current = nullptr;

}  // namespace

void CentreOver(HWND window, HWND owner) {
  if (!window || !owner) return;
  RECT box{}, over{};
  GetWindowRect(window, &box);
  GetWindowRect(owner, &over);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const LONG width = box.right - box.left, height = box.bottom - box.top;
  LONG left = over.left + ((over.right - over.left) - width) / 2;
  LONG top = over.top + ((over.bottom - over.top) - height) / 2;
  // Right and bottom are limited first, so a box larger than the work area keeps its top left
  // corner visible.
  if (left + width > work.right) left = work.right - width;
  if (top + height > work.bottom) top = work.bottom - height;
  if (left < work.left) left = work.left;
  if (top < work.top) top = work.top;
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CentreNextDialog::CentreNextDialog(HWND owner) : owner_(owner), outer_(current) {
  current = this;
  hook_ = SetWindowsHookExA(WH_CBT, &CentreNextDialog::Hook, nullptr, GetCurrentThreadId());
}

CentreNextDialog::~CentreNextDialog() {
  if (hook_) UnhookWindowsHookEx(hook_);
  current = outer_;
}

LRESULT CALLBACK CentreNextDialog::Hook(int code, WPARAM wParam, LPARAM lParam) {
  CentreNextDialog* self = current;
  if (self && self->hook_ && code == HCBT_ACTIVATE) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (GetWindow(window, GW_OWNER) == self->owner_) {
      CentreOver(window, self->owner_);
      // One dialog per object: with the hook gone, later activations pass untouched and the
      // destructor has nothing to remove.
      UnhookWindowsHookEx(self->hook_);
      self->hook_ = nullptr;
      return 0;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace flashdesk::win32
