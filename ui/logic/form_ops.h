// The window operations of the main window beyond those the procedures use:
// the outer size, the menu check marks, the file dialog, the About box, the
// popup menus, the title and the note. The Qt and Win32 windows implement
// them; tests record them.
#pragma once

#include <string>

#include "session/window_ops.h"

namespace flashdesk {

// The three hidden menus that appear only as popups.
enum class Menu { PortSettings, BitRateSettings, About };

enum class MouseButton { Left, Right, Middle };

// What the Open command asks of the file-open dialog. `filter` is a list of
// description|pattern pairs separated by '|'; `filterIndex` counts from 1.
struct FileDialogSetup {
  std::string title;
  std::string filter;
  int filterIndex = 1;
  int flags = 0;
  // The folder the dialog opens in; empty: the system's choice.
  std::string initialFolder;
};

class FormOps : public WindowOps {
 public:
  // The window's outer size, frame included, in twips (1/1440 inch).
  virtual void SetOuterSizeTwips(int width, int height) = 0;

  // The check mark of entry `index` (from 1) of a menu.
  virtual void SetMenuChecked(Menu menu, int index, bool checked) = 0;

  // Shows the file-open dialog modally and returns the full path chosen, or
  // the empty text when the user cancelled.
  virtual std::string ShowOpenFileDialog(const FileDialogSetup& setup) = 0;

  // Shows the About box modally, owned by the main window; returns when it
  // has closed.
  virtual void ShowAboutBox() = 0;

  // Shows a popup menu at the mouse pointer and returns the index (from 1)
  // of the entry chosen, or 0 when the popup was dismissed.
  virtual int ShowPopup(Menu menu) = 0;

  // The window's title bar.
  virtual void SetTitle(const std::string& title) = 0;

  // The note right of the progress bar, a line or three of the window's
  // own (why a connection failed); empty shows nothing.
  virtual void SetNote(const std::string& text) = 0;
};

}  // namespace flashdesk
