// The window operations: everything the logic (the boot loader client, the
// HEX import, connecting, the toolbar commands, start-up) asks of the window.
// The Qt and Win32 windows implement them, the command-line tool implements
// them for a terminal, and tests implement them as a recorder. They report;
// nothing is read back from them to decide what happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flashdesk {

// Button sets of a message box.
enum MessageButtons : int {
  kButtonsOk = 0,
  kButtonsOkCancel = 1,
  kButtonsYesNo = 4,
};

// Answer codes of a message box.
enum MessageAnswer : int {
  kAnswerOk = 1,
  kAnswerCancel = 2,
  kAnswerYes = 6,
  kAnswerNo = 7,
};

enum class Pointer { Default, Busy };

// Bits of the control-state flag word.
inline constexpr int32_t kStateNotConnected = 0;
inline constexpr int32_t kStateConnected = 1;
inline constexpr int32_t kStateBusy = 2;

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Status-bar panels, 1 to 5. An empty text or a single space shows blank.
  virtual void SetPanelText(int panel, const std::string& text) = 0;
  virtual std::string PanelText(int panel) const = 0;

  // The caption of txtOperation.
  virtual void SetOperationCaption(const std::string& text) = 0;

  // ProgressBar1, single precision. Neither setter ever fails: a value above
  // the maximum shows a full bar.
  virtual void SetProgressMaximum(float maximum) = 0;
  virtual float ProgressMaximum() const = 0;
  virtual void SetProgressValue(float value) = 0;

  // Handles the window events that are waiting, then returns.
  virtual void ProcessPendingEvents() = 0;

  // A modal message box without icon; without a title it shows "flashdesk".
  // Returns one of MessageAnswer.
  virtual int ShowMessage(const std::string& prompt, int buttons,
                          const std::optional<std::string>& title = std::nullopt) = 0;
  // The same box with the platform's error icon, for a failure the user has
  // to take in (the first byte a verify found different). A window without
  // icons shows it as ShowMessage does.
  virtual int ShowErrorMessage(const std::string& prompt, int buttons,
                               const std::optional<std::string>& title = std::nullopt) {
    return ShowMessage(prompt, buttons, title);
  }

  virtual void SetPointer(Pointer pointer) = 0;

  // The pressed state of the two-state Connect button.
  virtual void SetConnectPressed(bool pressed) = 0;
  virtual bool ConnectPressed() const = 0;

  // Enables and disables the window's controls for a flag word.
  virtual void SetControlStates(int32_t flags) = 0;
};

// The title a message box shows when none is given.
inline constexpr const char* kProgramTitle = "flashdesk";

}  // namespace flashdesk
