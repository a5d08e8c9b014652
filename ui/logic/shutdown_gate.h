// What lets the window close while a device procedure runs. The procedures
// run inside the handler that started them and process the window's events
// as they go, so the window can be closed in the middle of one. Shut-down
// then closes the port and shuts the gate: from then on the procedure still
// running reaches neither the window nor the port, its waits take no time,
// and it runs to its end at once, so the handler returns and the program
// can end.
#pragma once

#include <cstdint>

#include "client/link.h"
#include "common/clock.h"
#include "ui/logic/form_ops.h"

namespace flashdesk {

class ShutdownGate {
 public:
  void Shut() { shut_ = true; }
  bool IsShut() const { return shut_; }

 private:
  bool shut_ = false;
};

// The window until the gate shuts; then a sink that shows nothing and
// answers every question with its negative answer (No, Cancel, OK alone).
class GatedWindow final : public FormOps {
 public:
  GatedWindow(FormOps& window, const ShutdownGate& gate) : window_(window), gate_(gate) {}

  void SetPanelText(int panel, const std::string& text) override;
  std::string PanelText(int panel) const override;
  void SetOperationCaption(const std::string& text) override;
  void SetProgressMaximum(float maximum) override;
  float ProgressMaximum() const override;
  void SetProgressValue(float value) override;
  void ProcessPendingEvents() override;
  int ShowMessage(const std::string& prompt, int buttons,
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

 private:
  bool Open() const { return !gate_.IsShut(); }

  FormOps& window_;
  const ShutdownGate& gate_;
};

// The link until the gate shuts; then every call fails at once without
// reaching the library.
class GatedLink final : public Link {
 public:
  GatedLink(Link& link, const ShutdownGate& gate) : link_(link), gate_(gate) {}

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override;
  int32_t CloseTavix(int32_t handle) override;
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override;
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override;
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override;

 private:
  Link& link_;
  const ShutdownGate& gate_;
};

// The clock until the gate shuts; then sleeps return at once and every
// reading of the tick counter lies a second after the one before, so any
// wait measured on it ends at its next reading.
class GatedClock final : public Clock {
 public:
  GatedClock(Clock& clock, const ShutdownGate& gate) : clock_(clock), gate_(gate) {}

  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  Clock& clock_;
  const ShutdownGate& gate_;
  uint32_t lastTick_ = 0;
};

}  // namespace flashdesk
