// frmBootload on Windows: the main window built from the system's own
// controls (a toolbar, a status bar, a static label, a progress bar and
// popup menus). It draws, forwards its events to the window's logic
// (BootloadForm) and implements the window operations with user32,
// comctl32 and comdlg32. The modal parts (message boxes, the file dialog,
// the About box, the popups) go through a Modals object, so that a test
// answers them and reads what they were given.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// commctrl.h and commdlg.h after windows.h
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/logic/bootload_form.h"
#include "ui/logic/form_ops.h"

namespace flashdesk::win32 {

// The system's modal calls, as the window makes them, each opening centred
// over its owner. Tests replace them.
class Modals {
 public:
  virtual ~Modals() = default;
  virtual int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);
  virtual bool OpenFileName(OPENFILENAMEA& dialog);
  virtual void AboutBox(HWND owner);
  // TrackPopupMenu with TPM_RETURNCMD: the command chosen, 0 for none.
  virtual int TrackPopup(HMENU menu, UINT flags, int x, int y, HWND owner);
};

class FrmBootload final : public FormOps {
 public:
  // `endsProgram`: closing the window ends the message loop (PostQuitMessage).
  FrmBootload(Link& link, Clock& clock, SettingsFile settings, Modals& modals,
              bool endsProgram = true);
  ~FrmBootload() override;
  FrmBootload(const FrmBootload&) = delete;
  FrmBootload& operator=(const FrmBootload&) = delete;

  // Creates the window and its controls, runs the window load (start-up)
  // and shows the window. False when the window could not be created.
  bool Create(HINSTANCE instance, int showCommand);

  // The window's keys (Ctrl+O) for a message taken from the queue, before
  // it is translated and dispatched; true when it was one of them.
  bool TranslateKeys(MSG& msg);

  // Called with WM_ENTERIDLE: a modal box, dialog or menu of this window is
  // waiting for input (kind MSGF_DIALOGBOX or MSGF_MENU, and its window).
  using IdleHook = std::function<void(UINT kind, HWND modal)>;
  void SetIdleHook(IdleHook hook) { idleHook_ = std::move(hook); }

  BootloadForm& Form() { return form_; }
  HWND Window() const { return hwnd_; }
  HWND Toolbar() const { return Toolbar1; }
  HWND StatusBar() const { return StatusBar1; }
  HWND Operation() const { return txtOperation; }
  HWND ProgressBar() const { return ProgressBar1; }
  HWND Note() const { return lblNote; }
  HWND StatusTips() const { return statusTips_; }
  // The hidden top-level menu that holds the three popups.
  HMENU Menus() const { return menus_; }
  HMENU PopupMenu(Menu menu) const;
  bool PointerBusy() const { return busy_; }
  double Dpi() const { return dpi_; }
  int Pixels(int twips) const;

  // WindowOps
  void SetPanelText(int panel, const std::string& text) override;
  std::string PanelText(int panel) const override;
  void SetOperationCaption(const std::string& text) override;
  void SetProgressMaximum(float maximum) override;
  float ProgressMaximum() const override { return progressMaximum_; }
  void SetProgressValue(float value) override;
  void ProcessPendingEvents() override;
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override;
  int ShowErrorMessage(const std::string& prompt, int buttons,
                       const std::optional<std::string>& title) override;
  void SetPointer(Pointer pointer) override;
  void SetConnectPressed(bool pressed) override;
  bool ConnectPressed() const override;
  void SetControlStates(int32_t flags) override;
  // FormOps
  void SetOuterSizeTwips(int width, int height) override;
  void SetMenuChecked(Menu menu, int index, bool checked) override;
  std::string ShowOpenFileDialog(const FileDialogSetup& setup) override;
  void ShowAboutBox() override;
  int ShowPopup(Menu menu) override;
  void SetTitle(const std::string& title) override;
  void SetNote(const std::string& text) override;

  // The least outer size at which nothing is cut off, for the texts shown.
  SIZE MinimumOuterSize() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Notify(const NMHDR& header);
  void BuildToolbar(HINSTANCE instance);
  void BuildClientArea(HINSTANCE instance);
  void BuildStatusBar(HINSTANCE instance);
  void BuildMenus();
  void LayoutPanels();
  void PlaceNote();
  void GrowToMinimum();
  void ForgetHotButton();
  void Dropped(HDROP drop);
  int Box(const std::string& prompt, int buttons, const std::optional<std::string>& title,
          UINT icon);
  std::vector<int> PanelTextWidths() const;
  void UpdateProgressBar();
  int TextWidth(const std::string& text) const;
  const char* TooltipOf(UINT_PTR command) const;
  void Forget();

  Modals& modals_;
  bool endsProgram_;
  HWND hwnd_ = nullptr;
  HWND Toolbar1 = nullptr;
  HWND StatusBar1 = nullptr;
  HWND txtOperation = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND lblNote = nullptr;
  HWND statusTips_ = nullptr;
  HACCEL keys_ = nullptr;
  HIMAGELIST ImageList2 = nullptr;
  HMENU menus_ = nullptr;
  HMENU M_PortSettings = nullptr;
  HMENU M_BitRateSettings = nullptr;
  HMENU M_About = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  std::array<std::string, 5> panelTexts_;
  double dpi_ = 96.0;
  float progressMaximum_ = 100.0f;
  float progressValue_ = 0.0f;
  bool busy_ = false;
  IdleHook idleHook_;
  // Last: it is built on the window's operations above.
  BootloadForm form_;
};

// The class name of the main window, by which a program finds it.
inline constexpr const char* kMainWindowClass = "frmBootload";

}  // namespace flashdesk::win32
