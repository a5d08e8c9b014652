// What lets the window close while a device procedure runs. The procedures
// run inside the handler that started them and process the window's events
// as they go, so the window can be closed in the middle of one. Shut-down
// then closes the port and shuts the gate: from then on the procedure still
// running reaches neither the window nor the port (GatedLink), its waits take
// no time (GatedClock), and it runs to its end at once, so the handler
// returns and the program can end. GatedWindow is the window's side of it.
#pragma once

#include <cstdint>

#include "client/gated_link.h"
#include "ui/logic/form_ops.h"

namespace flashdesk {

// The window until the gate shuts; then a sink that shows nothing and
// answers every question with its negative answer (No, Cancel, OK alone).
// It keeps the last control-state flag word set through it: the window's
// own commands (Ctrl+O, a dropped file) run only where their buttons would.
class GatedWindow final : public FormOps {
 public:
  GatedWindow(FormOps& window, const Gate& gate) : window_(window), gate_(gate) {}

  void SetPanelText(int panel, const std::string& text) override;
  std::string PanelText(int panel) const override;
  void SetOperationCaption(const std::string& text) override;
  void SetProgressMaximum(float maximum) override;
  float ProgressMaximum() const override;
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
  void SetOuterSizeTwips(int width, int height) override;
  void SetMenuChecked(Menu menu, int index, bool checked) override;
  std::string ShowOpenFileDialog(const FileDialogSetup& setup) override;
  void ShowAboutBox() override;
  int ShowPopup(Menu menu) override;
  void SetTitle(const std::string& title) override;
  void SetNote(const std::string& text) override;

  // The flag word last set (not connected before the first).
  int32_t ControlFlags() const { return controlFlags_; }

 private:
  bool Open() const { return !gate_.IsShut(); }

  FormOps& window_;
  const Gate& gate_;
  int32_t controlFlags_ = kStateNotConnected;
};

}  // namespace flashdesk
