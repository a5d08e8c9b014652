// The logic of the main window frmBootload: start-up and shut-down, the
// toolbar commands, the port and bit-rate choices, the status-bar and
// toolbar popups. It owns what belongs to one window: the device state, the
// program image, the chosen file and the panel last clicked. It reaches the
// window only through FormOps, so the Qt window and tests drive the same
// procedures.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "client/boot_loader_client.h"
#include "settings/settings.h"
#include "ui/logic/form_design.h"
#include "ui/logic/form_ops.h"
#include "ui/logic/gated_window.h"
#include "ui/logic/window_texts.h"

namespace flashdesk {

// Captions of the port entries M_FPPort(1..9) and the bit-rate entries
// M_FPBaud(1..8).
inline constexpr std::array<const char*, 9> kPortEntries = {"COM1", "COM2", "COM3", "COM4", "COM5",
                                                            "COM6", "COM7", "COM8", "COM9"};
inline constexpr std::array<const char*, 8> kBitRateEntries = {"1200",  "2400",  "4800",  "9600",
                                                               "19200", "38400", "57600", "115200"};

// The outer size the window takes at load.
inline constexpr int kOuterWidthTwips = 6000;
inline constexpr int kOuterHeightTwips = 1920;

// The Open command's file dialog.
inline constexpr const char* kOpenDialogTitle = "Open HEX File";
inline constexpr const char* kOpenDialogFilter = "INHEX32 Files (*.HEX)|*.HEX|All Files (*.*)|*.*";
inline constexpr int kOpenDialogHideReadOnly = 4;

// Converts a saved index as start-up does: blanks around it allowed, an
// optional sign, decimal digits, within the signed 16-bit range. Throws
// CoreError for an empty text, a text that is no number, or one out of range.
int16_t ParseSavedIndex(const std::string& text);

// The verify's wait before it reads a block's reply, from the saved text of
// kKeyReadWait: 0 to 300 in decimal digits, blanks around allowed. Anything
// else (no key, no number, out of range) keeps the standard kReadWaitMs.
uint32_t ParseSavedReadWait(const std::string& text);

class BootloadForm {
 public:
  BootloadForm(FormOps& window, Link& link, Clock& clock, SettingsFile settings);
  BootloadForm(const BootloadForm&) = delete;
  BootloadForm& operator=(const BootloadForm&) = delete;

  // Window load: the outer size, no image, the not-connected state, the
  // saved port and bit rate restored as menu choices, "Not connected...".
  // A failure ends it with "Core error:  " and its description in panel 1.
  void Load();
  // Window close: closes an open port, and from then on touches neither the
  // window nor the port (a procedure still running ends at once).
  void Unload();
  bool Unloaded() const { return gate_.IsShut(); }

  // A click on the toolbar button with `key`, after a two-state button has
  // flipped. Keys that name no command do nothing.
  void ToolbarButtonClick(const std::string& key);

  // A port entry (1..9) or bit-rate entry (1..8) chosen. An index with no
  // entry throws CoreError.
  void PortEntryChosen(int index);
  void BitRateEntryChosen(int index);

  // The status bar reports a click on panel 1..5.
  void StatusBarPanelClick(int panel);
  // A mouse button pressed over the status bar: the right one opens the
  // popup that belongs to the panel last clicked.
  void StatusBarMouseDown(MouseButton button);
  // A mouse button released over the toolbar: the right one opens the About
  // popup.
  void ToolbarMouseUp(MouseButton button);
  // The About popup is asked for: the About box first, then the popup.
  void ShowAboutMenu();

  // Ctrl+O: the Open command, when its button is enabled.
  void OpenKey();
  // A file dropped on the window loads as if chosen in the file dialog,
  // when the Open button is enabled.
  void FileDropped(const std::string& path);
  // Whether Open may run now (the window takes a drop only then).
  bool OpenAvailable() const;

  // The window is asked to close (the close box, Alt+F4). In the middle of
  // a write or an erase the user is asked first; true when the window may
  // close, and then the window has unloaded (a procedure under way stops
  // at once, as Unload says).
  bool CloseRequested();

  // Runs a handler of the window's events: a failure that no guard caught
  // shows "Core error:  " and its description in panel 1 instead of ending
  // the program (nothing is shown once the window has closed).
  template <typename Handler>
  void Guarded(Handler handler) {
    try {
      handler();
    } catch (const std::exception& failure) {
      ShowUncaught(failure.what());
    }
  }

  const TavixDevice& Device() const { return device_; }
  TavixDevice& Device() { return device_; }
  const FlashImage& Image() const { return image_; }
  const std::string& HexFilePath() const { return hexFilePath_; }
  int16_t ClickedPanel() const { return clickedPanel_; }
  const SettingsFile& Settings() const { return settings_; }

 private:
  void OpenCommand();
  void LoadChosenFile(const std::string& path);
  int16_t ImportChosenFile();
  void ShowNote(const std::string& text);
  void ConnectCommand();
  void WriteCommand();
  void VerifyCommand();
  void EraseCommand();
  void RunCommand();
  template <typename Procedure>
  void RunDeviceProcedure(const char* running, Procedure procedure, const char* failed,
                          Changing changing = Changing::kNothing);
  bool Confirmed(const char* what);
  bool ImageLoadedOrSaid();
  void LoadSteps();
  void ChooseEntry(Menu menu, int index);
  void ShowUncaught(const char* description);

  Gate gate_;
  GatedWindow window_;
  GatedLink gatedLink_;
  GatedClock gatedClock_;
  Link& link_;
  SettingsFile settings_;
  TavixDevice device_;
  FlashImage image_;
  std::string hexFilePath_;
  int16_t clickedPanel_ = 0;
  std::string note_;
  // What the device procedure under way changes in the flash, and whether
  // the question before closing is up.
  Changing changing_ = Changing::kNothing;
  bool askingToClose_ = false;
  TavixContext ctx_;
};

}  // namespace flashdesk
