// A line-driven front end to the real Windows window for the Wine tests:
// the driver on the Linux side (window_cases.py) starts flashdesk-sim on a
// COM port and sends one command per line; this program drives the window
// by its messages, the way the system does when the user clicks, and
// answers with one line of JSON. Message boxes, the file dialog, the About
// box and the popups go through the window's Modals seam: they are answered
// from queues filled by the driver, and each records what it was given.
//
//   start SETTINGS [LIBRARY]   a fresh window on the settings file (and the
//                              link library's file name) -> state
//   answer CODE...             the next message boxes' answers
//   file PATH | file -         the next file dialog's choice (- cancels)
//   pick N...                  the next popups' choices (0 dismisses)
//   during look|close|shot     at the first events processed inside the
//                              next command: record the state (and close
//                              the window, or print {"shot": true} and wait
//                              for a line while the driver takes a
//                              screenshot)
//   click KEY                  a left click on the toolbar button with KEY
//   rclick panel N | toolbar   a right click on status panel N, the toolbar
//   close                      WM_CLOSE
//   design                     tooltips, menu captions, layout, resources
//   real                       the system's own modals until the next start; each one,
//                              once it waits for input, prints
//                              {"modal": ...} and waits for a line
//                              "dismiss CODE" (a button of a box or dialog;
//                              0 closes a menu)
//   probe EXE                  runs EXE (flashdesk.exe) as its own process,
//                              reads its window from outside, presses its
//                              Connect button, closes it and waits for its
//                              end -> {"title":..., "before": [...], ...}
//   drop PATH                  PATH dropped on the window (WM_DROPFILES)
//   key ctrl+o                 Ctrl+O pressed, through the window's own
//                              message processing
//   relabel A|B                the operation caption A, then B: the label's
//                              pixels as left by B's own painting against
//                              the label painted afresh -> {"stale": N}
//   shrink                     the window asked to be 1 x 1 pixel -> state
//                              (it keeps its least size) and, per status
//                              panel, its text's width and its width
//   state | quit
//
// Every command that acts answers {"state": ..., "seen": [...], "during": ...}.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/link.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "ui/logic/form_design.h"
#include "ui/win32/frm_bootload.h"
#include "ui/win32/resource.h"

namespace {

using flashdesk::Menu;
using flashdesk::win32::FrmBootload;

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out + "]";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

constexpr DWORD kProbeDeadlineMs = 60000;
constexpr UINT kShotDelayMs = 25;

struct FoundWindow {
  DWORD pid;
  HWND window;
};

// The main window (by its class) of the process FoundWindow names.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<FoundWindow*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (pid != found->pid || std::string(name) != flashdesk::win32::kMainWindowClass) return TRUE;
  found->window = window;
  return FALSE;
}
constexpr size_t kProbeText = 512;

std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

const char* MenuName(Menu menu) {
  switch (menu) {
    case Menu::PortSettings:
      return "PortSettings";
    case Menu::BitRateSettings:
      return "BitRateSettings";
    case Menu::About:
      break;
  }
  return "About";
}

// The link library bound lazily, counting the calls that reach it once
// the window has closed (there must be none), and noting panel 1 at each
// close: a failed connection's text stands only until its disconnect.
class CountingLink final : public flashdesk::Link {
 public:
  explicit CountingLink(const std::string& library) : link_(library) {}
  bool windowClosed = false;
  int callsAfterClose = 0;
  int closes = 0;
  std::function<std::string()> panelOne;
  std::vector<std::string> panelAtClose;

  int32_t OpenTavix(const char* name, int32_t rate, int32_t unused) override {
    Count();
    return link_.OpenTavix(name, rate, unused);
  }
  int32_t CloseTavix(int32_t handle) override {
    ++closes;
    if (panelOne) panelAtClose.push_back(Quoted(panelOne()));
    return link_.CloseTavix(handle);
  }
  int32_t SendPacket(int32_t h, uint8_t* p, int32_t n) override {
    Count();
    return link_.SendPacket(h, p, n);
  }
  int32_t GetPacket(int32_t h, uint8_t* b, int32_t m) override {
    Count();
    return link_.GetPacket(h, b, m);
  }
  int32_t SendGetPacket(int32_t h, uint8_t* b, int32_t n, int32_t m, int32_t a) override {
    Count();
    return link_.SendGetPacket(h, b, n, m, a);
  }
  int32_t SyncTavix(int32_t h, uint8_t* b) override {
    Count();
    return link_.SyncTavix(h, b);
  }

 private:
  void Count() {
    if (windowClosed) ++callsAfterClose;
  }
  flashdesk::BoundLink link_;
};

class Shell;

// The Modals seam: answers from the driver's queues, or the system's own
// calls once `real` is on.
class AnsweringModals final : public flashdesk::win32::Modals {
 public:
  explicit AnsweringModals(Shell& shell) : shell_(shell) {}
  std::deque<int> answers;
  std::deque<std::string> files;
  std::deque<int> picks;
  std::vector<std::string> seen;
  bool real = false;

  int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
  bool OpenFileName(OPENFILENAMEA& dialog) override;
  void AboutBox(HWND owner) override;
  int TrackPopup(HMENU menu, UINT flags, int x, int y, HWND owner) override;

 private:
  Shell& shell_;
};

class Shell {
 public:
  Shell() : modals_(*this) {}

  void Run() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") break;
      Reply(Command(line));
    }
    Finish();
  }

  // The old window goes (closing its port) before its link.
  void Finish() {
    if (link_) link_->panelOne = nullptr;
    window_.reset();
  }

  FrmBootload* Window() { return window_.get(); }
  std::string MenuNameOf(HMENU menu) const {
    for (Menu m : {Menu::PortSettings, Menu::BitRateSettings, Menu::About}) {
      if (window_->PopupMenu(m) == menu) return MenuName(m);
    }
    return "?";
  }
  // Checked and disabled entries (from 1) of a popup.
  std::string EntryStates(HMENU menu) const {
    std::vector<std::string> checked, disabled;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
      if (state & MF_CHECKED) checked.push_back(std::to_string(i + 1));
      if (state & (MF_GRAYED | MF_DISABLED)) disabled.push_back(std::to_string(i + 1));
    }
    return "\"checked\":" + List(checked) + ",\"disabled\":" + List(disabled);
  }

  // A modal of the system waits for input: tell the driver (which may take
  // a screenshot now) and dismiss it as told.
  void ModalIdle(UINT kind, HWND modal) {
    if (modal == announced_) return;
    announced_ = modal;
    const bool menu = kind == MSGF_MENU;
    Paint(modal);
    Reply("{\"modal\":" + Quoted(menu ? "menu" : "dialog") +
          ",\"title\":" + Quoted(menu ? "" : WindowText(modal)) + ",\"rect\":" + Rect(modal) +
          ",\"owner\":" + Rect(window_->Window()) + "}");
    std::string line;
    std::getline(std::cin, line);
    const int code = line.rfind("dismiss ", 0) == 0 ? std::stoi(line.substr(8)) : 0;
    if (menu) {
      EndMenu();
    } else {
      PostMessageA(modal, WM_COMMAND, MAKEWPARAM(code, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(modal, code)));
    }
  }

 private:
  static void Reply(const std::string& json) { std::cout << json << std::endl; }

  std::string Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start") {
      std::string settings, library = flashdesk::kLinkLibraryName;
      in >> settings >> library;
      Start(settings, library);
      return Acted();
    }
    if (verb == "answer") {
      for (int code; in >> code;) modals_.answers.push_back(code);
      return "{}";
    }
    if (verb == "file") {
      std::string path;
      std::getline(in >> std::ws, path);
      modals_.files.push_back(path == "-" ? std::string() : path);
      return "{}";
    }
    if (verb == "pick") {
      for (int index; in >> index;) modals_.picks.push_back(index);
      return "{}";
    }
    if (verb == "during") {
      in >> during_;
      return "{}";
    }
    if (verb == "real") {
      modals_.real = true;
      if (window_) {
        window_->SetIdleHook([this](UINT kind, HWND modal) { ModalIdle(kind, modal); });
      }
      return "{}";
    }
    if (verb == "probe") {
      std::string exe;
      std::getline(in >> std::ws, exe);
      return Probe(exe);
    }
    if (!window_) return "{\"error\":\"no window\"}";
    if (verb == "click") {
      std::string key;
      in >> key;
      ArmProbe();
      ClickButton(key);
      return Acted();
    }
    if (verb == "rclick") {
      std::string where;
      int panel = 0;
      in >> where >> panel;
      ArmProbe();
      RightClick(where, panel);
      return Acted();
    }
    if (verb == "close") {
      ArmProbe();
      if (IsWindow(window_->Window())) SendMessageA(window_->Window(), WM_CLOSE, 0, 0);
      return Acted();
    }
    if (verb == "drop") {
      std::string path;
      std::getline(in >> std::ws, path);
      Drop(path);
      return Acted();
    }
    if (verb == "key") {
      PressCtrlO();
      return Acted();
    }
    if (verb == "relabel") {
      std::string texts;
      std::getline(in >> std::ws, texts);
      return Relabel(texts.substr(0, texts.find('|')), texts.substr(texts.find('|') + 1));
    }
    if (verb == "shrink") {
      SetWindowPos(window_->Window(), nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER);
      Paint(window_->Window());
      return "{\"state\":" + State() + ",\"panels\":" + PanelFits() +
             ",\"noteFits\":" + Bool(NoteFits()) + "}";
    }
    if (verb == "state") return Acted();
    if (verb == "design") return Design();
    return "{\"error\":" + Quoted("unknown command " + verb) + "}";
  }

  static std::string Rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return List({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right),
                 std::to_string(r.bottom)});
  }

  // A drop as the shell hands it over (shlobj.h's DROPFILES): one file,
  // its name in ANSI, the list ended by an empty name.
  struct DropFiles {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
  };
  void Drop(const std::string& path) {
    const size_t size = sizeof(DropFiles) + path.size() + 2;
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* files = static_cast<DropFiles*>(GlobalLock(memory));
    files->pFiles = sizeof(DropFiles);
    files->fWide = FALSE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DropFiles), path.c_str(), path.size());
    GlobalUnlock(memory);
    // The window frees the drop (DragFinish).
    SendMessageA(window_->Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  }

  // Ctrl held while O goes down over the window, taken from the queue by
  // the window's own processing of its events.
  void PressCtrlO() {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    PostMessageA(window_->Toolbar(), WM_KEYDOWN, 'O', 1);
    window_->ProcessPendingEvents();
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
  }

  // The pixels of a child window as they stand in its parent's surface.
  static std::vector<COLORREF> Pixels(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    HWND parent = GetParent(child);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC dc = GetDC(parent);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, dc, r.left, r.top, SRCCOPY);
    GdiFlush();
    std::vector<COLORREF> pixels(static_cast<const COLORREF*>(bits),
                                 static_cast<const COLORREF*>(bits) + width * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(parent, dc);
    return pixels;
  }

  std::string Relabel(const std::string& first, const std::string& second) {
    FrmBootload& w = *window_;
    w.SetOperationCaption(first);
    Paint(w.Window());
    w.SetOperationCaption(second);
    // Only what the label itself asked to be painted.
    w.ProcessPendingEvents();
    const std::vector<COLORREF> shown = Pixels(w.Operation());
    RedrawWindow(w.Operation(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const std::vector<COLORREF> fresh = Pixels(w.Operation());
    size_t stale = shown.size() == fresh.size() ? 0 : fresh.size();
    for (size_t i = 0; i < shown.size() && i < fresh.size(); ++i) stale += shown[i] != fresh[i];
    return "{\"stale\":" + std::to_string(stale) + ",\"pixels\":" + std::to_string(fresh.size()) +
           ",\"caption\":" + Quoted(WindowText(w.Operation())) + "}";
  }

  // The note's text, broken into lines at its width, within its height.
  bool NoteFits() {
    HWND note = window_->Note();
    const std::string text = WindowText(note);
    RECT place{};
    GetClientRect(note, &place);
    RECT lines{0, 0, place.right, 0};
    HDC dc = GetDC(note);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(note, WM_GETFONT, 0, 0)));
    DrawTextA(dc, text.c_str(), -1, &lines, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(note, dc);
    return lines.bottom <= place.bottom;
  }

  // Each status panel's text width (in the panels' font) and its width.
  std::string PanelFits() {
    FrmBootload& w = *window_;
    std::vector<std::string> panels;
    HDC dc = GetDC(w.StatusBar());
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(w.StatusBar(), WM_GETFONT, 0, 0)));
    for (int part = 0; part < flashdesk::kPanelCount; ++part) {
      char text[512] = {};
      SendMessageA(w.StatusBar(), SB_GETTEXTA, static_cast<WPARAM>(part),
                   reinterpret_cast<LPARAM>(text));
      SIZE size{};
      GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
      RECT r{};
      SendMessageA(w.StatusBar(), SB_GETRECT, static_cast<WPARAM>(part),
                   reinterpret_cast<LPARAM>(&r));
      panels.push_back(List({std::to_string(size.cx), std::to_string(r.right - r.left)}));
    }
    SelectObject(dc, old);
    ReleaseDC(w.StatusBar(), dc);
    return List(panels);
  }

  // Another process's main window, read and driven by messages that carry
  // no pointers of ours: texts come back through memory in that process.
  std::string Probe(const std::string& exe) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string commandLine = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return "{\"error\":\"cannot start " + exe + "\"}";
    }
    WaitForInputIdle(process.hProcess, kProbeDeadlineMs);
    // The window is shown once its load has ended. Each message sent to it
    // returns only when the program has handled it, so this waits on the
    // program, not on the clock.
    FoundWindow found{process.dwProcessId, nullptr};
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kProbeDeadlineMs) {
      if (!found.window) EnumWindows(&FindMainWindow, reinterpret_cast<LPARAM>(&found));
      if (found.window && IsWindowVisible(found.window)) break;
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
      DWORD_PTR ignored = 0;
      if (found.window) {
        SendMessageTimeoutA(found.window, WM_NULL, 0, 0, SMTO_NORMAL, kProbeDeadlineMs, &ignored);
      } else {
        WaitForInputIdle(process.hProcess, kProbeDeadlineMs);
      }
    }
    std::string out = "{\"found\":" + Bool(found.window != nullptr) + Resources(exe);
    if (found.window) {
      HWND toolbar = FindWindowExA(found.window, nullptr, TOOLBARCLASSNAMEA, nullptr);
      HWND status = FindWindowExA(found.window, nullptr, STATUSCLASSNAMEA, nullptr);
      HWND bar = FindWindowExA(found.window, nullptr, PROGRESS_CLASSA, nullptr);
      void* remote =
          VirtualAllocEx(process.hProcess, nullptr, kProbeText, MEM_COMMIT, PAGE_READWRITE);
      const auto panels = [&] {
        std::vector<std::string> texts;
        for (int part = 0; part < flashdesk::kPanelCount; ++part) {
          char text[kProbeText] = {};
          SIZE_T read = 0;
          SendMessageA(status, SB_GETTEXTA, static_cast<WPARAM>(part),
                       reinterpret_cast<LPARAM>(remote));
          ReadProcessMemory(process.hProcess, remote, text, sizeof text - 1, &read);
          texts.push_back(Quoted(text));
        }
        return List(texts);
      };
      out += ",\"title\":" + Quoted(WindowText(found.window)) +
             ",\"buttons\":" + std::to_string(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0)) +
             ",\"before\":" + panels();
      // What the toolbar does on a click of the two-state button.
      const UINT connect = IDC_TOOLBAR_BUTTON_BASE + flashdesk::kConnectButton;
      SendMessageA(toolbar, TB_CHECKBUTTON, connect, MAKELPARAM(TRUE, 0));
      SendMessageA(found.window, WM_COMMAND, MAKEWPARAM(connect, BN_CLICKED),
                   reinterpret_cast<LPARAM>(toolbar));
      out += ",\"after\":" + panels() +
             ",\"pressed\":" + Bool(SendMessageA(toolbar, TB_ISBUTTONCHECKED, connect, 0) != 0) +
             ",\"pos\":" + std::to_string(SendMessageA(bar, PBM_GETPOS, 0, 0)) +
             ",\"high\":" + std::to_string(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
      PostMessageA(found.window, WM_CLOSE, 0, 0);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    const bool ended = WaitForSingleObject(process.hProcess, kProbeDeadlineMs) == WAIT_OBJECT_0;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return out + ",\"ended\":" + Bool(ended) + ",\"exit\":" + std::to_string(code) + "}";
  }

  // The program file's resources: the version, the manifest, the icon.
  static std::string Resources(const std::string& exe) {
    DWORD unused = 0;
    std::vector<char> info(GetFileVersionInfoSizeA(exe.c_str(), &unused));
    std::string fileVersion, versionText;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (!info.empty() &&
        GetFileVersionInfoA(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
      if (VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &size) && fixed) {
        fileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                      std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                      std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                      std::to_string(LOWORD(fixed->dwFileVersionLS));
      }
      char* text = nullptr;
      if (VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                         reinterpret_cast<void**>(&text), &size) &&
          text) {
        versionText = text;
      }
    }
    std::string manifest;
    bool icon = false;
    if (HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
      if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
        if (HGLOBAL data = LoadResource(module, found)) {
          manifest.assign(static_cast<const char*>(LockResource(data)),
                          SizeofResource(module, found));
        }
      }
      icon =
          FindResourceA(module, MAKEINTRESOURCEA(IDI_FLASHDESK), MAKEINTRESOURCEA(14)) != nullptr;
      FreeLibrary(module);
    }
    const bool styles = manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
                        manifest.find("version=\"6.0.0.0\"") != std::string::npos;
    return ",\"fileVersion\":" + Quoted(fileVersion) + ",\"versionText\":" + Quoted(versionText) +
           ",\"visualStyles\":" + Bool(styles) + ",\"iconResource\":" + Bool(icon);
  }

  void Start(const std::string& settings, const std::string& library) {
    Finish();
    link_ = std::make_unique<CountingLink>(library);
    modals_.seen.clear();
    modals_.answers.clear();
    modals_.files.clear();
    modals_.picks.clear();
    modals_.real = false;
    window_ = std::make_unique<FrmBootload>(*link_, flashdesk::SystemClock(),
                                            flashdesk::SettingsFile(settings), modals_, false);
    link_->panelOne = [this] { return window_->PanelText(1); };
    if (modals_.real) {
      window_->SetIdleHook([this](UINT kind, HWND modal) { ModalIdle(kind, modal); });
    }
    window_->Create(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    SetForegroundWindow(window_->Window());
  }

  // A window of our own that runs the armed action when the procedure
  // processes its pending events for the first time.
  void ArmProbe() {
    duringState_.clear();
    if (during_.empty()) return;
    if (!probe_) {
      WNDCLASSA probeClass{};
      probeClass.lpfnWndProc = &Shell::ProbeProc;
      probeClass.hInstance = GetModuleHandleA(nullptr);
      probeClass.lpszClassName = "window_shell_probe";
      RegisterClassA(&probeClass);
      probe_ = CreateWindowExA(0, "window_shell_probe", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
      SetWindowLongPtrA(probe_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    PostMessageA(probe_, WM_APP, 0, 0);
  }

  static LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Shell*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && message == WM_TIMER) {
      KillTimer(hwnd, wParam);
      self->TakeShot();
      return 0;
    }
    if (message != WM_APP || !self) return DefWindowProcA(hwnd, message, wParam, lParam);
    self->duringState_ = self->State();
    if (self->during_ == "shot") {
      // The screenshot a little later, with some blocks on their way; or
      // when the command has ended, if that comes first.
      self->shotPending_ = true;
      SetTimer(hwnd, 1, kShotDelayMs, nullptr);
    }
    if (self->during_ == "close") {
      self->link_->windowClosed = true;
      PostMessageA(self->window_->Window(), WM_CLOSE, 0, 0);
    }
    self->during_.clear();
    return 0;
  }

  void ClickButton(const std::string& key) {
    int index = 0;
    for (int i = 1; i <= flashdesk::kToolbarButtonCount; ++i) {
      const char* k = flashdesk::kToolbarButtons[i - 1].key;
      if (k && key == k) index = i;
    }
    HWND toolbar = window_->Toolbar();
    const auto position =
        SendMessageA(toolbar, TB_COMMANDTOINDEX, IDC_TOOLBAR_BUTTON_BASE + index, 0);
    RECT r{};
    SendMessageA(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(position),
                 reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(toolbar, WM_MOUSEMOVE, 0, at);
    SendMessageA(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(toolbar, WM_LBUTTONUP, 0, at);
  }

  void RightClick(const std::string& where, int panel) {
    HWND target = window_->Toolbar();
    RECT r{};
    if (where == "panel") {
      target = window_->StatusBar();
      SendMessageA(target, SB_GETRECT, static_cast<WPARAM>(panel - 1),
                   reinterpret_cast<LPARAM>(&r));
    } else {
      // The empty part of the toolbar, right of the last button.
      GetClientRect(target, &r);
      r.left = r.right - 4;
    }
    POINT screen{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const LPARAM at = MAKELPARAM(screen.x, screen.y);
    // The popup opens at the pointer.
    ClientToScreen(target, &screen);
    SetCursorPos(screen.x, screen.y);
    SendMessageA(target, WM_RBUTTONDOWN, MK_RBUTTON, at);
    SendMessageA(target, WM_RBUTTONUP, 0, at);
  }

  std::string State() {
    FrmBootload& w = *window_;
    if (!IsWindow(w.Window())) {
      return "{\"window\":false,\"linkHandle\":" + std::to_string(w.Form().Device().LinkHandle) +
             "}";
    }
    std::vector<std::string> panels;
    for (int part = 0; part < flashdesk::kPanelCount; ++part) {
      char text[512] = {};
      SendMessageA(w.StatusBar(), SB_GETTEXTA, static_cast<WPARAM>(part),
                   reinterpret_cast<LPARAM>(text));
      panels.push_back(Quoted(text));
    }
    PBRANGE range{};
    SendMessageA(w.ProgressBar(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const auto position = SendMessageA(w.ProgressBar(), PBM_GETPOS, 0, 0);
    std::vector<std::string> enabled;
    for (int i = 1; i <= flashdesk::kToolbarButtonCount; ++i) {
      const char* key = flashdesk::kToolbarButtons[i - 1].key;
      if (key && SendMessageA(w.Toolbar(), TB_ISBUTTONENABLED, IDC_TOOLBAR_BUTTON_BASE + i, 0)) {
        enabled.push_back(Quoted(key));
      }
    }
    const bool pressed = SendMessageA(w.Toolbar(), TB_ISBUTTONCHECKED,
                                      IDC_TOOLBAR_BUTTON_BASE + flashdesk::kConnectButton, 0) != 0;
    // The pointer the window sets over its client area.
    SendMessageA(w.Window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w.Window()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    const bool busy = GetCursor() == LoadCursorA(nullptr, MAKEINTRESOURCEA(32650));
    RECT outer{};
    GetWindowRect(w.Window(), &outer);
    return "{\"window\":true,\"title\":" + Quoted(WindowText(w.Window())) +
           ",\"panels\":" + List(panels) + ",\"caption\":" + Quoted(WindowText(w.Operation())) +
           ",\"pos\":" + std::to_string(position) + ",\"range\":[" + std::to_string(range.iLow) +
           "," + std::to_string(range.iHigh) + "],\"enabled\":" + List(enabled) +
           ",\"pressed\":" + Bool(pressed) + ",\"busy\":" + Bool(busy) + ",\"ports\":{" +
           EntryStates(w.PopupMenu(Menu::PortSettings)) + "},\"rates\":{" +
           EntryStates(w.PopupMenu(Menu::BitRateSettings)) + "},\"outer\":" +
           List({std::to_string(outer.right - outer.left), std::to_string(outer.bottom - outer.top),
                 std::to_string(outer.left), std::to_string(outer.top)}) +
           ",\"linkHandle\":" + std::to_string(w.Form().Device().LinkHandle) +
           ",\"image\":" + std::to_string(w.Form().Image().ImageExtent) +
           ",\"note\":" + Quoted(WindowText(w.Note())) +
           ",\"hot\":" + std::to_string(SendMessageA(w.Toolbar(), TB_GETHOTITEM, 0, 0)) +
           ",\"client\":" + ClientSize(w.Window()) +
           ",\"noteRect\":" + ChildRect(w.Window(), w.Note()) +
           ",\"barRect\":" + ChildRect(w.Window(), w.ProgressBar()) + "}";
  }

  static std::string ClientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return List({std::to_string(r.right), std::to_string(r.bottom)});
  }
  // left, top, right, bottom in the window's client area.
  static std::string ChildRect(HWND window, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return List({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right),
                 std::to_string(r.bottom)});
  }

  // Lets the window finish painting before anyone looks at it.
 public:
  static void Paint(HWND window) {
    if (!IsWindow(window)) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    GdiFlush();
  }

  void TakeShot() {
    if (!shotPending_) return;
    shotPending_ = false;
    Paint(window_->Window());
    Reply("{\"shot\":true}");
    std::string line;
    std::getline(std::cin, line);
  }

  std::string Acted() {
    TakeShot();
    if (probe_) KillTimer(probe_, 1);
    if (window_) Paint(window_->Window());
    std::string out = "{\"state\":" + State() + ",\"seen\":" + List(modals_.seen) +
                      ",\"during\":" + (duringState_.empty() ? "null" : duringState_) +
                      ",\"callsAfterClose\":" + std::to_string(link_->callsAfterClose) +
                      ",\"closes\":" + std::to_string(link_->closes) +
                      ",\"panelAtClose\":" + List(link_->panelAtClose) + "}";
    link_->panelAtClose.clear();
    modals_.seen.clear();
    duringState_.clear();
    return out;
  }

  std::string Design() {
    FrmBootload& w = *window_;
    std::vector<std::string> toolbarTips;
    for (int i = 1; i <= flashdesk::kToolbarButtonCount; ++i) {
      NMTTDISPINFOA info{};
      info.hdr.hwndFrom = w.Toolbar();
      info.hdr.idFrom = static_cast<UINT_PTR>(IDC_TOOLBAR_BUTTON_BASE + i);
      info.hdr.code = TTN_GETDISPINFOA;
      SendMessageA(w.Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
      toolbarTips.push_back(Quoted(info.lpszText ? info.lpszText : ""));
    }
    std::vector<std::string> panelTips, edges;
    for (int i = 0; i < flashdesk::kPanelCount; ++i) {
      char text[256] = {};
      TOOLINFOA tool{};
      tool.cbSize = sizeof tool;
      tool.hwnd = w.StatusBar();
      tool.uId = static_cast<UINT_PTR>(i);
      tool.lpszText = text;
      SendMessageA(w.StatusTips(), TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
      panelTips.push_back(Quoted(text));
    }
    int rights[flashdesk::kPanelCount] = {};
    const auto parts = SendMessageA(w.StatusBar(), SB_GETPARTS, flashdesk::kPanelCount,
                                    reinterpret_cast<LPARAM>(rights));
    for (int i = 0; i < parts; ++i) edges.push_back(std::to_string(rights[i]));
    std::vector<std::string> menus;
    for (int i = 0; i < GetMenuItemCount(w.Menus()); ++i) {
      char text[64] = {};
      GetMenuStringA(w.Menus(), static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      menus.push_back(Quoted(text));
    }
    std::vector<std::string> styles;
    for (int i = 1; i <= flashdesk::kToolbarButtonCount; ++i) {
      TBBUTTONINFOA info{};
      info.cbSize = sizeof info;
      info.dwMask = TBIF_STYLE | TBIF_IMAGE;
      SendMessageA(w.Toolbar(), TB_GETBUTTONINFOA, IDC_TOOLBAR_BUTTON_BASE + i,
                   reinterpret_cast<LPARAM>(&info));
      styles.push_back(List({std::to_string(info.fsStyle), std::to_string(info.iImage)}));
    }
    const auto place = [&](HWND control) {
      RECT r{};
      GetWindowRect(control, &r);
      MapWindowPoints(nullptr, w.Window(), reinterpret_cast<POINT*>(&r), 2);
      return List({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right - r.left),
                   std::to_string(r.bottom - r.top)});
    };
    HIMAGELIST images =
        reinterpret_cast<HIMAGELIST>(SendMessageA(w.Toolbar(), TB_GETIMAGELIST, 0, 0));
    const auto size = SendMessageA(w.Toolbar(), TB_GETBUTTONSIZE, 0, 0);
    return "{\"dpi\":" + std::to_string(static_cast<int>(w.Dpi())) +
           ",\"class\":" + Quoted(flashdesk::win32::kMainWindowClass) +
           ",\"toolbarTips\":" + List(toolbarTips) + ",\"panelTips\":" + List(panelTips) +
           ",\"edges\":" + List(edges) + ",\"menus\":" + List(menus) +
           ",\"buttons\":" + List(styles) +
           ",\"images\":" + std::to_string(ImageList_GetImageCount(images)) +
           ",\"buttonSize\":" + List({std::to_string(LOWORD(size)), std::to_string(HIWORD(size))}) +
           ",\"icon\":" + Bool(GetClassLongPtrA(w.Window(), GCLP_HICON) != 0) +
           ",\"label\":" + place(w.Operation()) + ",\"bar\":" + place(w.ProgressBar()) + "}";
  }

 private:
  AnsweringModals modals_;
  std::unique_ptr<CountingLink> link_;
  std::unique_ptr<FrmBootload> window_;
  HWND probe_ = nullptr;
  HWND announced_ = nullptr;
  std::string during_;
  std::string duringState_;
  bool shotPending_ = false;
};

constexpr UINT kBoxLookMs = 20;
Shell* boxShell = nullptr;

BOOL CALLBACK IsBox(HWND window, LPARAM found) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (IsWindowVisible(window) && std::string(name) == "#32770") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK FindBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &IsBox, reinterpret_cast<LPARAM>(&box));
  if (!box || !boxShell) return;
  KillTimer(nullptr, timer);
  boxShell->ModalIdle(MSGF_DIALOGBOX, box);
}

int AnsweringModals::ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  seen.push_back("{\"kind\":\"box\",\"text\":" + Quoted(text) + ",\"caption\":" + Quoted(caption) +
                 ",\"type\":" + std::to_string(type) +
                 ",\"owned\":" + Bool(owner == shell_.Window()->Window()) + "}");
  if (real) {
    // The owner of a message box gets no WM_ENTERIDLE under Wine: look for
    // the box from a timer that its modal loop runs.
    boxShell = &shell_;
    const UINT_PTR timer = SetTimer(nullptr, 0, kBoxLookMs, &FindBox);
    const int answer = Modals::ShowMessageBox(owner, text, caption, type);
    KillTimer(nullptr, timer);
    return answer;
  }
  if (answers.empty()) return 0;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

bool AnsweringModals::OpenFileName(OPENFILENAMEA& dialog) {
  std::vector<std::string> filter;
  for (const char* part = dialog.lpstrFilter; part && *part; part += std::string(part).size() + 1) {
    filter.push_back(Quoted(part));
  }
  seen.push_back(
      "{\"kind\":\"file\",\"title\":" + Quoted(dialog.lpstrTitle ? dialog.lpstrTitle : "") +
      ",\"filter\":" + List(filter) + ",\"index\":" + std::to_string(dialog.nFilterIndex) +
      ",\"flags\":" + std::to_string(dialog.Flags) + ",\"name\":" + Quoted(dialog.lpstrFile) +
      ",\"folder\":" + Quoted(dialog.lpstrInitialDir ? dialog.lpstrInitialDir : "") +
      ",\"owned\":" + Bool(dialog.hwndOwner == shell_.Window()->Window()) + "}");
  if (real) return Modals::OpenFileName(dialog);
  if (files.empty() || files.front().empty()) {
    if (!files.empty()) files.pop_front();
    return false;
  }
  lstrcpynA(dialog.lpstrFile, files.front().c_str(), static_cast<int>(dialog.nMaxFile));
  files.pop_front();
  return true;
}

void AnsweringModals::AboutBox(HWND owner) {
  seen.push_back("{\"kind\":\"about\",\"owned\":" + Bool(owner == shell_.Window()->Window()) + "}");
  if (real) Modals::AboutBox(owner);
}

int AnsweringModals::TrackPopup(HMENU menu, UINT flags, int x, int y, HWND owner) {
  seen.push_back("{\"kind\":\"popup\",\"menu\":" + Quoted(shell_.MenuNameOf(menu)) + "," +
                 shell_.EntryStates(menu) + ",\"flags\":" + std::to_string(flags) + "}");
  if (real) return Modals::TrackPopup(menu, flags, x, y, owner);
  if (picks.empty()) return 0;
  const int index = picks.front();
  picks.pop_front();
  if (index <= 0 || index > GetMenuItemCount(menu)) return 0;
  // The entry's command, as TrackPopupMenu returns it; a disabled entry
  // cannot be chosen.
  const UINT state = GetMenuState(menu, static_cast<UINT>(index - 1), MF_BYPOSITION);
  if (state & (MF_GRAYED | MF_DISABLED)) return 0;
  return static_cast<int>(GetMenuItemID(menu, index - 1));
}

}  // namespace

int main() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  Shell().Run();
  return 0;
}
