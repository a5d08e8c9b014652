/*
 * Builds the main window out of Win32 common controls and passes user input to `form_`, which
 * calls back into this class to change what the window shows. Create makes the window, toolbar,
 * client area, status bar and popup menus in that order, then runs the form's Load before anything
 * is shown. After that, WindowProc finds the object behind a window and Handle sorts its messages,
 * while the setters called by the form write to the controls. Toolbar buttons, panels and menu
 * entries are numbered from 1 towards the form and converted to the 0-based positions or command
 * ids that Windows wants. Texts, font and DPI together decide the least window size, so a change
 * of text can make the window grow. Once the window is destroyed its handles are null, and many
 * methods test for that because a command may still be running.
 */
#include "ui/win32/frm_bootload.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "ui/logic/about.h"
#include "ui/logic/control_states.h"
#include "ui/logic/form_design.h"
#include "ui/logic/progress_fill.h"
#include "ui/logic/twips.h"
#include "ui/win32/centred.h"
#include "ui/win32/frm_about.h"
#include "ui/win32/resource.h"

namespace flashdesk::win32 {
namespace {

// The colour key of the toolbar bitmap: pixels of exactly this colour become the see-through part
// of each image.
constexpr COLORREF kTransparent = RGB(255, 0, 255);
// Room around a panel's text: the panel's borders and a little air.
constexpr int kPanelTextPadding = 8;
// Size of the buffer the file dialog writes its path into, terminator included.
constexpr size_t kFileNameChars = 4096;
// The last panel ends at the window's edge: room beyond its text, so the
// text keeps clear of the frame.
constexpr int kLastPanelRoomTwips = 120;

// Command id of a toolbar button from its 1-based index. ButtonIndexOf is the inverse, so the two
// must change together.
UINT ButtonCommand(int index) { return IDC_TOOLBAR_BUTTON_BASE + static_cast<UINT>(index); }

// Sizes the buffer with one extra place for the terminator, then cuts it to the count really
// copied, because the reported length may be larger than the text. A null window gives an empty
// string.
std::string WindowText(HWND window) {
  if (!window) return std::string();
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Returns 0 for a command that belongs to no toolbar button, so callers can test the result as a
// yes or no. Ids at or below the base and ids past the last button both end up there.
int ButtonIndexOf(UINT command) {
  const int index = static_cast<int>(command) - IDC_TOOLBAR_BUTTON_BASE;
  return index >= 1 && index <= kToolbarButtonCount ? index : 0;
}

// One popup's entries. Entry i, counted from 1, has the caption captions[i - 1] and the command id
// base + i. The captions are only pointed to, so they must be static.
struct MenuEntries {
  const char* const* captions;
  int count;
  UINT base;
};

// The single source of entry ids: building, checking, greying and reading back a choice all go
// through it and so agree on the numbering.
MenuEntries EntriesOf(Menu menu) {
  switch (menu) {
    case Menu::PortSettings:
      return {kPortEntries.data(), static_cast<int>(kPortEntries.size()), IDM_FPPORT_BASE};
    case Menu::BitRateSettings:
      return {kBitRateEntries.data(), static_cast<int>(kBitRateEntries.size()), IDM_FPBAUD_BASE};
    case Menu::About:
      break;
  }
  static const char* const kAbout[] = {kAboutEntryCaption};
  // The base is one below the id so that entry 1 comes out as exactly IDM_ABOUT1.
  return {kAbout, 1, IDM_ABOUT1 - 1};
}

// The small dialog font the window is laid out for, in the face the system
// uses for its message boxes.
HFONT MakeWindowFont(double dpi) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTA font{};
  // If the query fails, `font` stays zeroed apart from the face name set below, and the height is
  // filled in either way.
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    lstrcpynA(font.lfFaceName, "MS Shell Dlg", LF_FACESIZE);
  }
  // A negative height asks for the character height without the internal leading, which is how
  // point sizes are meant. As an example, 8 points at 96 dpi give 8 * 96 / 72 = 10.67, rounded to
  // 11, so -11.
  font.lfHeight = -MulDiv(kFontPoints, static_cast<int>(dpi), 72);
  // Zero lets the system pick the width that suits the new height; the width in the system's
  // metrics belongs to another size.
  font.lfWidth = 0;
  return CreateFontIndirectA(&font);
}

}  // namespace

// The centring object must be a named local: it has to live for as long as the modal call runs.
int Modals::ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  const CentreNextDialog centred(owner);
  return ::MessageBoxA(owner, text, caption, type);
}

// False covers both a cancelled dialog and one that failed to open; the two are not told apart.
bool Modals::OpenFileName(OPENFILENAMEA& dialog) {
  const CentreNextDialog centred(dialog.hwndOwner);
  return ::GetOpenFileNameA(&dialog) != 0;
}

void Modals::AboutBox(HWND owner) { ShowAbout(owner); }

int Modals::TrackPopup(HMENU menu, UINT flags, int x, int y, HWND owner) {
  // The owner must be in front, or the popup does not close when the user
  // clicks elsewhere; the posted message lets the menu loop end cleanly.
  SetForegroundWindow(owner);
  // With TPM_RETURNCMD in `flags` the result is the chosen command id, or 0 when the menu was
  // dismissed, hence the cast from BOOL to int.
  const int chosen = static_cast<int>(::TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr));
  PostMessageA(owner, WM_NULL, 0, 0);
  return chosen;
}

// Makes no window yet. The design's panel texts are stored here so that the first layout in
// BuildStatusBar already has something to measure.
FrmBootload::FrmBootload(Link& link, Clock& clock, SettingsFile settings, Modals& modals,
                         bool endsProgram)
    : modals_(modals), endsProgram_(endsProgram), form_(*this, link, clock, std::move(settings)) {
  for (int i = 0; i < kPanelCount; ++i) panelTexts_[static_cast<size_t>(i)] = kStatusPanels[i].text;
}

// The order matters: the form unloads while the window still exists, and the window goes before
// the image list and font its controls use. Destroying the window runs Forget through
// WM_NCDESTROY. Destroying `menus_` also destroys the popups attached to it, so they are not freed
// one by one.
FrmBootload::~FrmBootload() {
  form_.Unload();
  if (keys_) DestroyAcceleratorTable(keys_);
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  if (menus_) DestroyMenu(menus_);
  if (ImageList2) ImageList_Destroy(ImageList2);
  if (font_) DeleteObject(font_);
}

// A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel. `dpi_` must be set first, which
// Create does before any layout.
int FrmBootload::Pixels(int twips) const { return TwipsToPixels(twips, dpi_); }

// Returns false only if the class or the window can't be made. The DPI and font come first because
// every later size depends on them.
bool FrmBootload::Create(HINSTANCE instance, int showCommand) {
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  font_ = MakeWindowFont(dpi_);
  // Shared icons: the window class keeps them for the program's life.
  icon_ = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_FLASHDESK), IMAGE_ICON,
                                        kWindowIconSize, kWindowIconSize, LR_SHARED));
  smallIcon_ = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_FLASHDESK), IMAGE_ICON,
                                             kImageSize, kImageSize, LR_SHARED));

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &FrmBootload::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon_;
  windowClass.hIconSm = smallIcon_;
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  // A system colour used as a class brush is passed as its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kMainWindowClass;
  WNDCLASSEXA existing{};
  // Registering the same class name twice fails, so a second form in the same program uses the
  // class that is already there.
  if (!GetClassInfoExA(instance, kMainWindowClass, &existing) && !RegisterClassExA(&windowClass)) {
    return false;
  }

  // The design's client area; the load sets the outer size.
  RECT outer{0, 0, Pixels(kDesignClientWidth), Pixels(kDesignClientHeight)};
  // Turns the wanted client size into an outer size by adding frame and title. FALSE says there is
  // no menu bar to make room for.
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  // Passing `this` lets WindowProc tie the window to the object in WM_NCCREATE, so `hwnd_` is set
  // before this call returns. Messages that arrive meanwhile find no toolbar or status bar, which
  // is why Handle tests for them.
  hwnd_ = CreateWindowExA(0, kMainWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                          nullptr, nullptr, instance, this);
  if (!hwnd_) return false;
  BuildToolbar(instance);
  BuildClientArea(instance);
  BuildStatusBar(instance);
  BuildMenus();
  // Ctrl+O arrives as a WM_COMMAND with IDM_OPEN_KEY, once TranslateKeys has seen the key press.
  ACCEL openKey{FCONTROL | FVIRTKEY, 'O', IDM_OPEN_KEY};
  keys_ = CreateAcceleratorTableA(&openKey, 1);
  // A file dropped from the desktop loads as if chosen in the dialog.
  DragAcceptFiles(hwnd_, TRUE);

  // Load runs while the window is still hidden, so the sizes, texts and marks it sets are in place
  // at the first paint.
  form_.Guarded([&] { form_.Load(); });
  // The window may have been closed during Load. That is not a failure to create it, so the result
  // is still true, but there is nothing left to show.
  if (!IsWindow(hwnd_)) return true;
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  return true;
}

// Fills the toolbar from the design table. Structure size, image list and bitmap size are set
// before the buttons are added, since the control uses them for the buttons it receives.
void FrmBootload::BuildToolbar(HINSTANCE instance) {
  Toolbar1 = CreateWindowExA(
      0, TOOLBARCLASSNAMEA, "Toolbar1",
      WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP, 0, 0, 0, 0, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TOOLBAR1)), instance, nullptr);
  // Tells the control which TBBUTTON layout this program was built with; it must come before any
  // button is added.
  SendMessageA(Toolbar1, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);

  // ILC_MASK gives the list the mask that ImageList_AddMasked fills from the colour key. The
  // destructor frees the list, as the toolbar does not own it.
  ImageList2 = ImageList_Create(kImageSize, kImageSize, ILC_COLOR24 | ILC_MASK, kImageListSize, 0);
  // LR_CREATEDIBSECTION keeps the bitmap's own colours instead of converting them to the
  // display's, so the colour key still matches exactly. If the strip can't be loaded the list
  // stays empty and the toolbar is built all the same.
  if (HBITMAP strip = static_cast<HBITMAP>(LoadImageA(instance, MAKEINTRESOURCEA(IDB_IMAGELIST2),
                                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))) {
    ImageList_AddMasked(ImageList2, strip, kTransparent);
    // The list has made its own copy of the images, so the strip is no longer needed.
    DeleteObject(strip);
  }
  SendMessageA(Toolbar1, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(ImageList2));
  SendMessageA(Toolbar1, TB_SETBITMAPSIZE, 0, MAKELPARAM(kImageSize, kImageSize));

  std::vector<TBBUTTON> buttons;
  for (int index = 1; index <= kToolbarButtonCount; ++index) {
    const ButtonDesign& design = kToolbarButtons[index - 1];
    TBBUTTON button{};
    button.idCommand = static_cast<int>(ButtonCommand(index));
    button.fsState = TBSTATE_ENABLED;
    // An entry without a key is a separator. It still takes up an index and a command id, so
    // button numbers stay equal to positions in the design table.
    if (design.key == nullptr) {
      button.fsStyle = BTNS_SEP;
    } else {
      // The design counts images from 1 and the image list from 0, so image 1 is bitmap 0.
      button.iBitmap = design.image - 1;
      button.fsStyle = design.twoState ? BTNS_CHECK : BTNS_BUTTON;
    }
    // -1 means no caption; 0 would refer to the first string of the toolbar's string list.
    button.iString = -1;
    buttons.push_back(button);
  }
  SendMessageA(Toolbar1, TB_ADDBUTTONSA, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  SendMessageA(Toolbar1, TB_SETBUTTONSIZE, 0,
               MAKELPARAM(Pixels(kButtonWidth), Pixels(kButtonHeight)));
  // Has the toolbar work out its own height and position again, now that buttons and sizes are
  // known.
  SendMessageA(Toolbar1, TB_AUTOSIZE, 0, 0);
}

void FrmBootload::BuildClientArea(HINSTANCE instance) {
  txtOperation = CreateWindowExA(
      0, "STATIC", kDesignCaption, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
      Pixels(kLabelLeft), Pixels(kLabelTop), Pixels(kLabelWidth), Pixels(kLabelHeight), hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TXTOPERATION)), instance, nullptr);
  SendMessageA(txtOperation, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Repeats the caption through the method that fits the label to its text. It measures with
  // `font_`, the same font the label was given just above.
  SetOperationCaption(kDesignCaption);

  ProgressBar1 = CreateWindowExA(
      0, PROGRESS_CLASSA, "ProgressBar1", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, Pixels(kBarLeft),
      Pixels(kBarTop), Pixels(kBarWidth), Pixels(kBarHeight), hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESSBAR1)), instance, nullptr);
  // The bar runs over a fixed integer range, and ProgressFill turns the float value and maximum
  // into a position for it. A new maximum therefore never changes the control's range.
  SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, kProgressScale);
  progressMaximum_ = kDesignProgressMaximum;
  progressValue_ = 0.0f;
  UpdateProgressBar();

  // A static control breaks its text into lines at the words.
  lblNote = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0,
                            0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LBLNOTE)),
                            instance, nullptr);
  SendMessageA(lblNote, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The status bar does not exist yet and counts as height 0 here; the next WM_SIZE after it is
  // built places the note again.
  PlaceNote();
}

// Stretches the note to the right margin and down to the status bar. Called on every WM_SIZE,
// possibly before the controls exist.
void FrmBootload::PlaceNote() {
  if (!lblNote) return;
  RECT client{}, status{};
  GetClientRect(hwnd_, &client);
  if (StatusBar1) GetWindowRect(StatusBar1, &status);
  const int left = Pixels(kNoteLeft), top = Pixels(kNoteTop);
  // Height left between the note's top and the status bar. For example, a client height of 300, a
  // status bar of 20 and a top of 100 leave 180. Without a status bar `status` is all zero and
  // takes nothing off.
  const LONG below = client.bottom - (status.bottom - status.top) - top;
  SetWindowPos(lblNote, nullptr, left, top,
               std::max<LONG>(0, client.right - left - Pixels(kClientMargin)),
               std::max<LONG>(Pixels(kNoteHeight), below), SWP_NOZORDER | SWP_NOACTIVATE);
  // A new width moves the line breaks, so the whole text has to be painted again, not just the
  // newly uncovered part.
  InvalidateRect(lblNote, nullptr, TRUE);
}

void FrmBootload::BuildStatusBar(HINSTANCE instance) {
  StatusBar1 = CreateWindowExA(
      0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0, 0, 0, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUSBAR1)), instance, nullptr);
  SendMessageA(StatusBar1, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The new minimum height takes effect only when the bar next handles WM_SIZE, which is why that
  // message follows at once.
  SendMessageA(StatusBar1, SB_SETMINHEIGHT, Pixels(kStatusBarHeight) - 2, 0);
  SendMessageA(StatusBar1, WM_SIZE, 0, 0);

  // Each panel's tooltip is a tool over its rectangle; LayoutPanels keeps
  // the rectangles in step with the panels.
  statusTips_ =
      CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
  for (int i = 0; i < kPanelCount; ++i) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    // With TTF_SUBCLASS the tooltip watches the status bar's mouse messages by itself, so nothing
    // has to be relayed to it.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = StatusBar1;
    // The pair of `hwnd` and `uId` identifies a tool; LayoutPanels must use the same pair to move
    // its rectangle.
    tool.uId = static_cast<UINT_PTR>(i);
    tool.lpszText = const_cast<char*>(kStatusPanels[i].tooltip);
    SendMessageA(statusTips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
  LayoutPanels();
}

void FrmBootload::BuildMenus() {
  // Hidden at the top level: the window has no menu bar, only popups.
  menus_ = CreateMenu();
  M_PortSettings = CreatePopupMenu();
  M_BitRateSettings = CreatePopupMenu();
  M_About = CreatePopupMenu();
  // Attaching the popups to `menus_` hands them over to it, so they are destroyed together with
  // it.
  const std::pair<HMENU, const char*> popups[] = {{M_PortSettings, kPortMenuCaption},
                                                  {M_BitRateSettings, kBitRateMenuCaption},
                                                  {M_About, kAboutMenuCaption}};
  for (const auto& [popup, caption] : popups) {
    AppendMenuA(menus_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), caption);
  }
  for (Menu menu : {Menu::PortSettings, Menu::BitRateSettings, Menu::About}) {
    const MenuEntries entries = EntriesOf(menu);
    for (int i = 1; i <= entries.count; ++i) {
      AppendMenuA(PopupMenu(menu), MF_STRING, entries.base + static_cast<UINT>(i),
                  entries.captions[i - 1]);
    }
  }
  // The marks of the design; start-up replaces them.
  SetMenuChecked(Menu::PortSettings, kDesignPortMark, true);
  SetMenuChecked(Menu::BitRateSettings, kDesignBitRateMark, true);
}

HMENU FrmBootload::PopupMenu(Menu menu) const {
  switch (menu) {
    case Menu::PortSettings:
      return M_PortSettings;
    case Menu::BitRateSettings:
      return M_BitRateSettings;
    case Menu::About:
      break;
  }
  return M_About;
}

// Measures in `font_`, because a fresh device context has the system font selected and would give
// other widths. The old font is put back before the context is released.
int FrmBootload::TextWidth(const std::string& text) const {
  HDC dc = GetDC(StatusBar1);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(StatusBar1, dc);
  return size.cx;
}

// The width each panel needs for its present text, in pixels and in panel order. LayoutPanels and
// MinimumOuterSize share it, so what is laid out and what the window must hold agree.
std::vector<int> FrmBootload::PanelTextWidths() const {
  std::vector<int> textWidths;
  for (const std::string& text : panelTexts_) {
    textWidths.push_back(TextWidth(text) + kPanelTextPadding);
  }
  textWidths.back() += Pixels(kLastPanelRoomTwips);
  return textWidths;
}

// The smallest outer size at which buttons, panel texts and note all fit. It is worked out afresh
// on each call, since the texts can change at any time.
SIZE FrmBootload::MinimumOuterSize() const {
  std::vector<int> textWidths = PanelTextWidths();
  // Panel 1 as wide as the widest of its own texts, whatever it shows now.
  textWidths[0] = 0;
  // Taking the widest of the possible texts keeps the least width from jumping as panel 1 changes.
  for (const std::string& own : PanelOneTexts()) {
    textWidths[0] = std::max(textWidths[0], TextWidth(own) + kPanelTextPadding);
  }
  SIZE buttons{};
  if (Toolbar1) SendMessageA(Toolbar1, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&buttons));
  RECT status{};
  if (StatusBar1) GetWindowRect(StatusBar1, &status);
  const int width = MinimumClientWidth(buttons.cx, StatusBarWidthFor(textWidths, dpi_), dpi_);
  const int statusHeight = status.bottom - status.top;
  // Room for the whole note at the least width.
  int note = 0;
  if (const std::string text = WindowText(lblNote); !text.empty()) {
    // The width in which the note may wrap at the least window width. For example, a width of 400
    // with 10 on either side leaves 380.
    RECT lines{0, 0, width - Pixels(kNoteLeft) - Pixels(kClientMargin), 0};
    HDC dc = GetDC(lblNote);
    HGDIOBJ old = SelectObject(dc, font_);
    // DT_CALCRECT draws nothing: it keeps the given width and moves `bottom` down to the height of
    // the wrapped lines.
    DrawTextA(dc, text.c_str(), -1, &lines, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(lblNote, dc);
    note = Pixels(kNoteTop) + (lines.bottom - lines.top) + statusHeight;
  }
  // Both heights are measured over the whole client area, so the larger one counts, not their sum.
  RECT outer{0, 0, width, std::max(MinimumClientHeight(statusHeight, dpi_), note)};
  // Uses the styles the window has now, so the frame added matches the real one.
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE)));
  return {outer.right - outer.left, outer.bottom - outer.top};
}

// A wider text (a device's name) may need a wider window than it has.
void FrmBootload::GrowToMinimum() {
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  const SIZE least = MinimumOuterSize();
  const LONG width = outer.right - outer.left, height = outer.bottom - outer.top;
  // Only ever enlarges: a window that is big enough in both directions keeps the size the user
  // gave it.
  if (width >= least.cx && height >= least.cy) return;
  // Each direction keeps the larger of present and least size. The resize sends WM_SIZE, which
  // lays out panels and note again but does not come back here.
  SetWindowPos(hwnd_, nullptr, 0, 0, std::max(width, least.cx), std::max(height, least.cy),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shares out the status bar's width among the panels, then writes the texts and moves the
// tooltips. Runs on each resize and each change of a panel text.
void FrmBootload::LayoutPanels() {
  if (!StatusBar1) return;
  RECT client{};
  GetClientRect(StatusBar1, &client);
  const std::vector<int> textWidths = PanelTextWidths();
  const std::vector<int> widths = StatusPanelWidths(client.right - client.left, textWidths, dpi_);
  std::array<int, kPanelCount> rightEdges{};
  int edge = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    // The control wants right edges, not widths: widths of 100, 50 and 80 become 100, 150 and 230.
    edge += widths[static_cast<size_t>(i)];
    rightEdges[static_cast<size_t>(i)] = edge;
  }
  SendMessageA(StatusBar1, SB_SETPARTS, kPanelCount, reinterpret_cast<LPARAM>(rightEdges.data()));
  for (int i = 0; i < kPanelCount; ++i) {
    SendMessageA(StatusBar1, SB_SETTEXTA, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(panelTexts_[static_cast<size_t>(i)].c_str()));
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = StatusBar1;
    tool.uId = static_cast<UINT_PTR>(i);
    // Must follow SB_SETPARTS, as it asks for the rectangle the panel has after the new division.
    SendMessageA(StatusBar1, SB_GETRECT, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&tool.rect));
    SendMessageA(statusTips_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Static entry point for the window class. The object's address travels in the creation parameters
// and is then kept in the window's user data.
LRESULT CALLBACK FrmBootload::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* self = static_cast<FrmBootload*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FrmBootload*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // Windows sends a few messages, such as WM_GETMINMAXINFO, before WM_NCCREATE; no object is tied
  // to the window then, so they get the default handling.
  if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
  // The last message a window receives. The link to the object is cut first, and `hwnd` is used
  // for the default handling because Forget has cleared `hwnd_`.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    self->Forget();
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

// The child windows and the tooltip go with the main window, so their handles are only cleared,
// not destroyed. Font, image list, menus and accelerator table outlive the window and are left to
// the destructor.
void FrmBootload::Forget() {
  hwnd_ = nullptr;
  Toolbar1 = StatusBar1 = txtOperation = ProgressBar1 = lblNote = statusTips_ = nullptr;
}

LRESULT FrmBootload::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (Toolbar1) SendMessageA(Toolbar1, TB_AUTOSIZE, 0, 0);
      if (StatusBar1) {
        // The status bar moves itself to the new bottom edge on this message; LayoutPanels then
        // divides the new width.
        SendMessageA(StatusBar1, WM_SIZE, 0, 0);
        LayoutPanels();
      }
      PlaceNote();
      return 0;
    case WM_GETMINMAXINFO:
      // The measuring needs the built controls, so until the status bar exists the system's own
      // limits apply.
      if (StatusBar1) {
        const SIZE least = MinimumOuterSize();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The system's minimum is raised where needed, never lowered.
        info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, least.cx);
        info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, least.cy);
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDM_OPEN_KEY) {
        form_.Guarded([&] { form_.OpenKey(); });
        return 0;
      }
      // Controls send their window handle in `lParam`, while menus and accelerators send 0, so
      // this branch takes only real toolbar clicks.
      if (const int index = ButtonIndexOf(LOWORD(wParam)); index > 0 && lParam != 0) {
        if (const char* key = kToolbarButtons[index - 1].key) {
          const std::string command = key;
          form_.Guarded([&] { form_.ToolbarButtonClick(command); });
          // The command may have closed the window; Forget has then cleared `Toolbar1` and this
          // does nothing.
          ForgetHotButton();
        }
        return 0;
      }
      break;
    case WM_DROPFILES:
      Dropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_SETCURSOR:
      // Only the client area shows the busy pointer, so the frame keeps its sizing arrows. TRUE
      // stops the default handling from setting the pointer back.
      if (busy_ && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32650)));  // IDC_APPSTARTING
        return TRUE;
      }
      break;
    case WM_ENTERIDLE:
      // Sent to the owner while a modal dialog or menu waits for input: `wParam` tells which of
      // the two, `lParam` is its window.
      if (idleHook_) idleHook_(static_cast<UINT>(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CLOSE: {
      // In the middle of a write or an erase the user is asked first. Once
      // closing, a procedure still running inside its event processing
      // ends at once, reaching neither the window nor the port, and
      // returns into a handler of a window that is gone.
      bool closing = true;
      form_.Guarded([&] { closing = form_.CloseRequested(); });
      // `hwnd_` is tested again because the window may already have been destroyed while
      // CloseRequested was running.
      if (closing && hwnd_) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      // Only a form that stands for the whole program ends the message loop; otherwise just the
      // window goes.
      if (endsProgram_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd_, message, wParam, lParam);
}

// Takes only messages meant for this window or its children, so Ctrl+O typed in a separate dialog
// is left alone. True means the key has been used and its command has already run; the caller must
// not dispatch the message again.
bool FrmBootload::TranslateKeys(MSG& msg) {
  if (!hwnd_ || !keys_ || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  return TranslateAcceleratorA(hwnd_, keys_, &msg) != 0;
}

// The toolbar keeps a button hot (its hover frame) until the pointer
// leaves it, which it may never see while a command runs: once one has
// ended, only the button under the pointer stays hot.
void FrmBootload::ForgetHotButton() {
  if (!Toolbar1) return;
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(Toolbar1, &at);
  // Gives the 0-based position of the button under the pointer, or a negative number over a
  // separator or empty space.
  const auto under = SendMessageA(Toolbar1, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&at));
  RECT toolbar{};
  GetClientRect(Toolbar1, &toolbar);
  const bool inside = PtInRect(&toolbar, at) && under >= 0;
  // Position -1 leaves no button hot.
  SendMessageA(Toolbar1, TB_SETHOTITEM,
               inside ? static_cast<WPARAM>(under) : static_cast<WPARAM>(-1), 0);
}

// Takes the first file of the drop and ignores the rest. The path is copied out before DragFinish
// frees the handle.
void FrmBootload::Dropped(HDROP drop) {
  char path[MAX_PATH * 4] = {};
  const bool named = DragQueryFileA(drop, 0, path, sizeof path) > 0;
  DragFinish(drop);
  if (named) form_.Guarded([&] { form_.FileDropped(path); });
}

// Null for an id that is no toolbar button, which Notify takes as no tooltip.
const char* FrmBootload::TooltipOf(UINT_PTR command) const {
  const int index = ButtonIndexOf(static_cast<UINT>(command));
  return index > 0 ? kToolbarButtons[index - 1].tooltip : nullptr;
}

LRESULT FrmBootload::Notify(const NMHDR& header) {
  // The tooltip control may ask in either the ANSI or the Unicode form, so both are answered from
  // the same text.
  if (header.code == TTN_GETDISPINFOA || header.code == TTN_GETDISPINFOW) {
    const char* tip = TooltipOf(header.idFrom);
    if (!tip) return 0;
    if (header.code == TTN_GETDISPINFOA) {
      // The header is the first member of the larger structure, and the answer is written back
      // into that structure, hence the casts.
      auto& info = const_cast<NMTTDISPINFOA&>(reinterpret_cast<const NMTTDISPINFOA&>(header));
      info.lpszText = const_cast<char*>(tip);
    } else {
      auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
      // The text is converted together with its terminator and must fit, terminator included, in
      // the structure's own buffer.
      MultiByteToWideChar(CP_ACP, 0, tip, -1, info.szText,
                          static_cast<int>(std::size(info.szText)));
      info.lpszText = info.szText;
    }
    return 0;
  }
  if (header.hwndFrom == Toolbar1 && header.code == static_cast<UINT>(NM_RCLICK)) {
    form_.Guarded([&] { form_.ToolbarMouseUp(MouseButton::Right); });
    return TRUE;
  }
  if (header.hwndFrom == StatusBar1 &&
      (header.code == static_cast<UINT>(NM_CLICK) || header.code == static_cast<UINT>(NM_RCLICK))) {
    // The panel under the pointer first, so that the popup chosen belongs
    // to the panel the user right-clicked.
    const auto& mouse = reinterpret_cast<const NMMOUSE&>(header);
    const auto part = static_cast<DWORD_PTR>(mouse.dwItemSpec);
    // The control reports a click beyond the panels with a very large number, so this test lets
    // through real panels only. Part 0 is panel 1 for the form.
    if (part < static_cast<DWORD_PTR>(kPanelCount)) {
      form_.StatusBarPanelClick(static_cast<int>(part) + 1);
    }
    const MouseButton button =
        header.code == static_cast<UINT>(NM_RCLICK) ? MouseButton::Right : MouseButton::Left;
    form_.Guarded([&] { form_.StatusBarMouseDown(button); });
    return TRUE;
  }
  return 0;
}

// The text is stored even without a status bar, and PanelText reads it back from there, not from
// the control. Numbers outside 1 to kPanelCount are ignored. The layout comes first, then the
// window grows if the new text needs more room.
void FrmBootload::SetPanelText(int panel, const std::string& text) {
  if (panel < 1 || panel > kPanelCount) return;
  panelTexts_[static_cast<size_t>(panel - 1)] = text;
  LayoutPanels();
  if (hwnd_) GrowToMinimum();
}

std::string FrmBootload::PanelText(int panel) const {
  if (panel < 1 || panel > kPanelCount) return std::string();
  return panelTexts_[static_cast<size_t>(panel - 1)];
}

void FrmBootload::SetOperationCaption(const std::string& text) {
  if (!txtOperation) return;
  // The label sizes itself to its caption: first the size, then the text,
  // which a static control paints at once. Set the other way round, a
  // longer caption is painted into the old width, where it breaks into
  // lines, and only the strip the widening adds is painted again.
  HDC dc = GetDC(txtOperation);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(txtOperation, dc);
  // At least one pixel wide, so an empty caption still leaves a valid size, and never lower than
  // the design's label.
  SetWindowPos(txtOperation, nullptr, 0, 0, std::max<LONG>(size.cx, 1),
               std::max<LONG>(size.cy, Pixels(kLabelHeight)), SWP_NOMOVE | SWP_NOZORDER);
  SetWindowTextA(txtOperation, text.c_str());
  InvalidateRect(txtOperation, nullptr, TRUE);
}

void FrmBootload::SetProgressMaximum(float maximum) {
  progressMaximum_ = maximum;
  UpdateProgressBar();
}

void FrmBootload::SetProgressValue(float value) {
  progressValue_ = value;
  UpdateProgressBar();
}

// Value and maximum are kept as members so that a change of either one can recompute the position
// from both.
void FrmBootload::UpdateProgressBar() {
  if (ProgressBar1) {
    SendMessageA(ProgressBar1, PBM_SETPOS, ProgressFill(progressValue_, progressMaximum_), 0);
  }
}

// Lets the window respond during a long operation. Any handler can run inside this call, including
// the one for WM_CLOSE, so on return the window may be gone.
void FrmBootload::ProcessPendingEvents() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Taking the message out of the queue would lose it for the outer loop, so it is posted again
    // with the same exit code.
    if (msg.message == WM_QUIT) {
      // The program is ending: leave the quit to the message loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    // The same order as in a message loop: a key used as a shortcut must not be translated or
    // dispatched as well.
    if (TranslateKeys(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int FrmBootload::ShowMessage(const std::string& prompt, int buttons,
                             const std::optional<std::string>& title) {
  return Box(prompt, buttons, title, 0);
}

int FrmBootload::ShowErrorMessage(const std::string& prompt, int buttons,
                                  const std::optional<std::string>& title) {
  return Box(prompt, buttons, title, MB_ICONERROR);
}

// Common end of both message methods. Any button code other than the two tested gives a plain OK
// box, and a missing title falls back to the program's; an empty title that was given is kept.
int FrmBootload::Box(const std::string& prompt, int buttons,
                     const std::optional<std::string>& title, UINT icon) {
  // The button sets are the system's own codes (MB_OK, MB_OKCANCEL,
  // MB_YESNO), and so are the answers (IDOK, IDCANCEL, IDYES, IDNO).
  UINT type = MB_OK;
  if (buttons == kButtonsOkCancel) type = MB_OKCANCEL;
  if (buttons == kButtonsYesNo) type = MB_YESNO;
  const std::string caption = title ? *title : std::string(kProgramTitle);
  const int answer = modals_.ShowMessageBox(hwnd_, prompt.c_str(), caption.c_str(), type | icon);
  if (answer == IDOK || answer == IDCANCEL || answer == IDYES || answer == IDNO) return answer;
  // MessageBox returns 0 when it can't show the box. The form then gets the declining answer: No
  // for Yes/No, Cancel for OK/Cancel, and OK where there is no other.
  return type == MB_YESNO ? kAnswerNo : type == MB_OKCANCEL ? kAnswerCancel : kAnswerOk;
}

// `busy_` answers later WM_SETCURSOR messages, but those come only when the mouse moves. The
// pointer is therefore also set at once if it is over this window, and left alone over other
// windows.
void FrmBootload::SetPointer(Pointer pointer) {
  busy_ = pointer == Pointer::Busy;
  POINT at{};
  GetCursorPos(&at);
  const HWND under = WindowFromPoint(at);
  if (hwnd_ && (under == hwnd_ || IsChild(hwnd_, under))) {
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(busy_ ? 32650 : 32512)));
  }
}

// Setting the state from code sends no WM_COMMAND, so this does not set off the button's own
// command.
void FrmBootload::SetConnectPressed(bool pressed) {
  SendMessageA(Toolbar1, TB_CHECKBUTTON, ButtonCommand(kConnectButton), MAKELPARAM(pressed, 0));
}

// The toolbar itself holds the state; no copy is kept here that could differ from it.
bool FrmBootload::ConnectPressed() const {
  return SendMessageA(Toolbar1, TB_ISBUTTONCHECKED, ButtonCommand(kConnectButton), 0) != 0;
}

// Translates the form's flags into enabled buttons and menu entries. The About menu is not touched
// and so stays usable.
void FrmBootload::SetControlStates(int32_t flags) {
  const ControlEnables c = ControlStatesFor(flags);
  const std::pair<int, bool> buttons[] = {{kOpenButton, c.open},   {kConnectButton, c.connect},
                                          {kWriteButton, c.write}, {kVerifyButton, c.verify},
                                          {kEraseButton, c.erase}, {kRunButton, c.run}};
  for (const auto& [index, enabled] : buttons) {
    SendMessageA(Toolbar1, TB_ENABLEBUTTON, ButtonCommand(index), MAKELPARAM(enabled, 0));
  }
  const std::pair<Menu, bool> menus[] = {{Menu::PortSettings, c.portEntries},
                                         {Menu::BitRateSettings, c.bitRateEntries}};
  // The entries are greyed one by one because each popup is opened directly, where the state of
  // its parent entry would not show.
  for (const auto& [menu, enabled] : menus) {
    const MenuEntries entries = EntriesOf(menu);
    for (int i = 1; i <= entries.count; ++i) {
      EnableMenuItem(PopupMenu(menu), entries.base + static_cast<UINT>(i),
                     MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    }
  }
}

void FrmBootload::SetOuterSizeTwips(int width, int height) {
  // Never below the size at which nothing is cut off.
  const SIZE least = MinimumOuterSize();
  SetWindowPos(hwnd_, nullptr, 0, 0, std::max<LONG>(Pixels(width), least.cx),
               std::max<LONG>(Pixels(height), least.cy),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sets or clears a single mark and leaves the others as they are, so moving a mark takes two
// calls: one to clear the old entry and one to set the new. An index outside the menu is ignored.
void FrmBootload::SetMenuChecked(Menu menu, int index, bool checked) {
  const MenuEntries entries = EntriesOf(menu);
  if (index < 1 || index > entries.count) return;
  CheckMenuItem(PopupMenu(menu), entries.base + static_cast<UINT>(index),
                MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

// Returns the chosen path, or an empty string if the dialog was cancelled or failed. The buffers
// the dialog structure points to are locals that live until the call is over.
std::string FrmBootload::ShowOpenFileDialog(const FileDialogSetup& setup) {
  // "desc|pattern|..." becomes the system's "desc\0pattern\0...\0\0".
  std::string filter;
  // For example, the pair "Text" and "*.txt" adds "Text\0*.txt\0". The zeros are appended as
  // single characters, since appending "\0" as a C string would add nothing.
  for (const auto& [description, pattern] : FilterPairs(setup.filter)) {
    filter += description;
    filter += '\0';
    filter += pattern;
    filter += '\0';
  }
  // The extra zero marks the end of the list; without it the dialog would read on past the last
  // pattern.
  filter += '\0';
  // Every Open starts with an empty name field.
  std::vector<char> file(kFileNameChars, '\0');
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(setup.filterIndex);
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = setup.title.c_str();
  // A null folder leaves the choice of the starting folder to the system.
  dialog.lpstrInitialDir = setup.initialFolder.empty() ? nullptr : setup.initialFolder.c_str();
  // OFN_HIDEREADONLY is the setup's option value 4; a typed name of a file
  // that does not exist is accepted, and the import reports it.
  dialog.Flags = static_cast<DWORD>(setup.flags);
  if (!modals_.OpenFileName(dialog)) return std::string();
  // Copies up to the first zero only, not the whole buffer.
  return std::string(file.data());
}

void FrmBootload::ShowAboutBox() { modals_.AboutBox(hwnd_); }

// Opens the popup at the pointer and returns the 1-based entry chosen, or 0 for none.
int FrmBootload::ShowPopup(Menu menu) {
  POINT at{};
  GetCursorPos(&at);
  // TPM_RETURNCMD makes the menu return the id instead of sending WM_COMMAND, so the choice comes
  // back here and not through Handle.
  const int chosen = modals_.TrackPopup(
      PopupMenu(menu), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y,
      hwnd_);
  const MenuEntries entries = EntriesOf(menu);
  // With a base of 200, id 203 is entry 3. A dismissed menu returns 0, which gives -200 and falls
  // out of the range test below.
  const int index = chosen - static_cast<int>(entries.base);
  return index >= 1 && index <= entries.count ? index : 0;
}

}  // namespace flashdesk::win32

namespace flashdesk::win32 {

void FrmBootload::SetTitle(const std::string& title) {
  if (hwnd_) SetWindowTextA(hwnd_, title.c_str());
}

// The text must be in the label before GrowToMinimum, which reads it back from there to measure
// the wrapped height. A shorter note does not shrink the window.
void FrmBootload::SetNote(const std::string& text) {
  if (!lblNote) return;
  SetWindowTextA(lblNote, text.c_str());
  InvalidateRect(lblNote, nullptr, TRUE);
  GrowToMinimum();
}

}  // namespace flashdesk::win32
