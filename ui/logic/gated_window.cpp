/*
 * Passes each window operation on to the real window while the gate is open; once it is shut,
 * drops the operation or returns a fixed substitute. The gate is read afresh in every call, so a
 * procedure in the middle of its run loses the window from its next call on. A call already inside
 * the window, such as an open message box, is not cut short and still returns the window's own
 * answer. Window and gate are held by reference and must outlive this object.
 */
#include "ui/logic/gated_window.h"

namespace flashdesk {
namespace {

int NegativeAnswer(int buttons) {
  switch (buttons) {
    case kButtonsYesNo:
      return kAnswerNo;
    case kButtonsOkCancel:
      return kAnswerCancel;
    // Also takes any button set not named above, so a caller gets a valid answer for an unknown
    // value too.
    default:
      return kAnswerOk;
  }
}

}  // namespace

void GatedWindow::SetPanelText(int panel, const std::string& text) {
  if (Open()) window_.SetPanelText(panel, text);
}
std::string GatedWindow::PanelText(int panel) const {
  return Open() ? window_.PanelText(panel) : std::string();
}
void GatedWindow::SetOperationCaption(const std::string& text) {
  if (Open()) window_.SetOperationCaption(text);
}
void GatedWindow::SetProgressMaximum(float maximum) {
  if (Open()) window_.SetProgressMaximum(maximum);
}
// 1 rather than 0 once shut, so a caller that divides by the maximum still gets a finite number.
float GatedWindow::ProgressMaximum() const { return Open() ? window_.ProgressMaximum() : 1.0f; }
void GatedWindow::SetProgressValue(float value) {
  if (Open()) window_.SetProgressValue(value);
}
void GatedWindow::ProcessPendingEvents() {
  if (Open()) window_.ProcessPendingEvents();
}
int GatedWindow::ShowMessage(const std::string& prompt, int buttons,
                             const std::optional<std::string>& title) {
  return Open() ? window_.ShowMessage(prompt, buttons, title) : NegativeAnswer(buttons);
}
int GatedWindow::ShowErrorMessage(const std::string& prompt, int buttons,
                                  const std::optional<std::string>& title) {
  return Open() ? window_.ShowErrorMessage(prompt, buttons, title) : NegativeAnswer(buttons);
}
void GatedWindow::SetPointer(Pointer pointer) {
  if (Open()) window_.SetPointer(pointer);
}
void GatedWindow::SetConnectPressed(bool pressed) {
  if (Open()) window_.SetConnectPressed(pressed);
}
bool GatedWindow::ConnectPressed() const { return Open() && window_.ConnectPressed(); }
void GatedWindow::SetControlStates(int32_t flags) {
  // Stored before the gate is asked: ControlFlags() follows the last word set even when the window
  // no longer does.
  controlFlags_ = flags;
  if (Open()) window_.SetControlStates(flags);
}
void GatedWindow::SetOuterSizeTwips(int width, int height) {
  if (Open()) window_.SetOuterSizeTwips(width, height);
}
void GatedWindow::SetMenuChecked(Menu menu, int index, bool checked) {
  if (Open()) window_.SetMenuChecked(menu, index, checked);
}
std::string GatedWindow::ShowOpenFileDialog(const FileDialogSetup& setup) {
  return Open() ? window_.ShowOpenFileDialog(setup) : std::string();
}
void GatedWindow::ShowAboutBox() {
  if (Open()) window_.ShowAboutBox();
}
int GatedWindow::ShowPopup(Menu menu) { return Open() ? window_.ShowPopup(menu) : 0; }
void GatedWindow::SetTitle(const std::string& title) {
  if (Open()) window_.SetTitle(title);
}
void GatedWindow::SetNote(const std::string& text) {
  if (Open()) window_.SetNote(text);
}

}  // namespace flashdesk
