/*
 * Puts one gate in front of the window, the port link and the clock, so that a procedure caught by
 * shut-down runs out along its own failure and timeout paths. Window calls are dropped or answered
 * with fixed values, link calls fail, sleeps are skipped and the tick count jumps ahead. Each
 * wrapper asks the gate in every call, so shutting it acts from the next call on, not inside one
 * under way. The gate has no way to open again.
 */
#include "ui/logic/shutdown_gate.h"

namespace flashdesk {
namespace {

inline constexpr int32_t kLinkFailed = -1;
// Returned by SyncTavix alone; the other link calls report a shut gate as -1.
inline constexpr int32_t kNoAnswer = 0;
inline constexpr uint32_t kTickStepAfterShut = 1000;

int NegativeAnswer(int buttons) {
  switch (buttons) {
    case kButtonsYesNo:
      return kAnswerNo;
    case kButtonsOkCancel:
      return kAnswerCancel;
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
void GatedWindow::SetPointer(Pointer pointer) {
  if (Open()) window_.SetPointer(pointer);
}
void GatedWindow::SetConnectPressed(bool pressed) {
  if (Open()) window_.SetConnectPressed(pressed);
}
bool GatedWindow::ConnectPressed() const { return Open() && window_.ConnectPressed(); }
void GatedWindow::SetControlStates(int32_t flags) {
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

int32_t GatedLink::OpenTavix(const char* portName, int32_t bitRate, int32_t unused) {
  return gate_.IsShut() ? kLinkFailed : link_.OpenTavix(portName, bitRate, unused);
}
// A close made through this wrapper after the gate is shut does not reach the port, so shut-down
// has to close the port first or use the inner link.
int32_t GatedLink::CloseTavix(int32_t handle) {
  return gate_.IsShut() ? kLinkFailed : link_.CloseTavix(handle);
}
int32_t GatedLink::SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  return gate_.IsShut() ? kLinkFailed : link_.SendPacket(handle, payload, length);
}
int32_t GatedLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  return gate_.IsShut() ? kLinkFailed : link_.GetPacket(handle, buffer, maximum);
}
// Fails once, without working through the attempts, and leaves the buffer as the caller filled it.
int32_t GatedLink::SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                 int32_t maximum, int32_t attempts) {
  return gate_.IsShut() ? kLinkFailed
                        : link_.SendGetPacket(handle, buffer, requestLength, maximum, attempts);
}
int32_t GatedLink::SyncTavix(int32_t handle, uint8_t* byte) {
  return gate_.IsShut() ? kNoAnswer : link_.SyncTavix(handle, byte);
}

uint32_t GatedClock::TickCount() {
  if (gate_.IsShut()) {
    // Counts on from the last real reading, so time never seems to jump back at the switch. With
    // 5000 read last, the next readings are 6000, 7000 and 8000: a wait of 3000 ms begun at 5000
    // is over at the third. Unsigned arithmetic wraps at the top as a tick counter does.
    lastTick_ += kTickStepAfterShut;
  } else {
    lastTick_ = clock_.TickCount();
  }
  return lastTick_;
}
void GatedClock::Sleep(uint32_t milliseconds) {
  // A skipped sleep does not move lastTick_; after the shut only readings advance the time.
  if (!gate_.IsShut()) clock_.Sleep(milliseconds);
}

}  // namespace flashdesk
