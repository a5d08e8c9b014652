/*
 * Shows a modal About box from a template built in memory. ShowAbout hands an About on its stack
 * to AboutProc, which stores the pointer in the dialog and has Load create the fonts, size the box
 * and place the controls. About owns the fonts and the icon and outlives the modal call, so they
 * are freed only after the controls using them are gone.
 */
#include "ui/win32/frm_about.h"

#include <string>

#include "ui/logic/about.h"
#include "ui/logic/form_design.h"
#include "ui/logic/twips.h"
#include "ui/win32/centred.h"
#include "ui/win32/resource.h"

namespace flashdesk::win32 {
namespace {

constexpr double kTitleScale = 1.5;

// An empty dialog template: a fixed border, a caption and a system menu,
// no minimize or maximize button. The controls are placed in pixels from
// their twips at load.
struct alignas(DWORD) EmptyDialog {
  // Windows reads the three words straight after the header: zeros mean no menu, the standard
  // dialog class and an empty title. The header's control count is zero too, so the dialog starts
  // without children.
  DLGTEMPLATE dialog;
  WORD menu;
  WORD windowClass;
  WORD title;
};

struct About {
  double dpi = 96.0;
  HFONT font = nullptr;
  HFONT titleFont = nullptr;
  HICON icon = nullptr;

  int Px(int twips) const { return TwipsToPixels(twips, dpi); }

  ~About() {
    if (font) DeleteObject(font);
    if (titleFont) DeleteObject(titleFont);
    if (icon) DestroyIcon(icon);
  }
};

HFONT DialogFont(double dpi, double scale, bool bold) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTA font{};
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
  }
  // A negative height asks for the character height without internal leading. For example, 8
  // points at scale 1.5 and 96 dpi give 12 * 96 / 72 = 16, and adding 0.5 before the cast rounds
  // to the nearest pixel. Size and weight are set even if the system's font could not be read.
  font.lfHeight = -static_cast<LONG>(kFontPoints * scale * dpi / 72.0 + 0.5);
  // Zero lets Windows choose the width that suits the new height.
  font.lfWidth = 0;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  return CreateFontIndirectA(&font);
}

// Creates one child control from a place in twips. For a child window the menu argument carries
// the control id, which GetDlgItem and WM_COMMAND use later. The font is sent by hand because the
// dialog manager sets fonts only on controls from a template.
HWND Place(HWND dialog, const About& about, const char* windowClass, const char* text, DWORD style,
           int id, const flashdesk::Place& place, HFONT font) {
  HWND control = CreateWindowExA(
      0, windowClass, text, WS_CHILD | WS_VISIBLE | style, about.Px(place.left),
      about.Px(place.top), about.Px(place.width), about.Px(place.height), dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE)), nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void Load(HWND dialog, About& about) {
  HDC screen = GetDC(nullptr);
  about.dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  about.font = DialogFont(about.dpi, 1.0, false);
  about.titleFont = DialogFont(about.dpi, kTitleScale, true);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  about.icon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_FLASHDESK), IMAGE_ICON,
                                             kWindowIconSize, kWindowIconSize, 0));

  // The client area's size, and the box centred over the window that owns it.
  RECT outer{0, 0, about.Px(kAboutClientWidth), about.Px(kAboutClientHeight)};
  // Grows the client rectangle by the border and caption. Its left and top turn negative, so the
  // outer size is taken from differences.
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  // Must follow the resize, as CentreOver measures the window's present size.
  CentreOver(dialog, GetWindow(dialog, GW_OWNER));

  HWND icon = Place(dialog, about, "STATIC", nullptr, SS_ICON | SS_REALSIZEIMAGE, IDC_ABOUT_ICON,
                    kAboutIcon, about.font);
  SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(about.icon), 0);
  HWND title = Place(dialog, about, "STATIC", kWindowTitle, SS_LEFT | SS_NOPREFIX, IDC_LBLTITLE,
                     kAboutTitle, about.titleFont);
  Place(dialog, about, "STATIC", "Version", SS_LEFT | SS_NOPREFIX, IDC_LBLVERSION, kAboutVersion,
        about.font);
  Place(dialog, about, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, kAboutOk, about.font);

  // At load: the caption from the title label, the version from its numbers.
  char titleText[256] = {};
  GetWindowTextA(title, titleText, sizeof titleText);
  SetWindowTextA(dialog, AboutCaption(titleText).c_str());
  // Replaces the text the label was created with.
  SetDlgItemTextA(dialog, IDC_LBLVERSION, VersionCaption().c_str());
}

// Line1(1) grey and Line1(0) white, two pixels wide, at one height.
void PaintLines(HWND dialog, const About& about) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  const int y = about.Px(kAboutLineTop);
  // The constant holds red in its high byte (0xRRGGBB), while a COLORREF holds it in the low one:
  // 0x804020 becomes 0x00204080.
  const COLORREF grey = RGB((kAboutGreyLineColour >> 16) & 0xFF, (kAboutGreyLineColour >> 8) & 0xFF,
                            kAboutGreyLineColour & 0xFF);
  HPEN greyPen = CreatePen(PS_SOLID, 1, grey);
  HPEN whitePen = CreatePen(PS_SOLID, 2, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(dc, greyPen);
  MoveToEx(dc, about.Px(kAboutLineLeft), y, nullptr);
  LineTo(dc, about.Px(kAboutGreyLineRight), y);
  SelectObject(dc, whitePen);
  MoveToEx(dc, about.Px(kAboutLineLeft), y + 1, nullptr);
  LineTo(dc, about.Px(kAboutWhiteLineRight), y + 1);
  // A pen still selected into a device context must not be deleted, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(greyPen);
  DeleteObject(whitePen);
  EndPaint(dialog, &paint);
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored it; messages sent while the window is being created arrive
  // before that.
  auto* about = reinterpret_cast<About*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      // Stored before Load, whose resizing sends further messages to this procedure.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      Load(dialog, *reinterpret_cast<About*>(lParam));
      SetFocus(GetDlgItem(dialog, IDOK));
      // FALSE keeps the focus just set on OK; TRUE would let the dialog manager choose the
      // control.
      return FALSE;
    case WM_PAINT:
      if (!about) return FALSE;
      PaintLines(dialog, *about);
      return TRUE;
    case WM_COMMAND:
      // OK and Enter give IDOK, Escape and the close box IDCANCEL.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowAbout(HWND owner) {
  EmptyDialog empty{};
  empty.dialog.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  empty.dialog.dwExtendedStyle = WS_EX_DLGMODALFRAME;
  About about;
  // Returns only after EndDialog, so the template and About may live on the stack.
  DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &empty.dialog, owner, &AboutProc,
                          reinterpret_cast<LPARAM>(&about));
}

}  // namespace flashdesk::win32
