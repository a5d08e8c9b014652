// The window operations for a terminal, as a device job reports through
// them. Every text that the procedures show (panel texts, operation
// captions, message boxes) becomes a line of output; message boxes are
// answered without asking, because the command itself is the confirmation;
// the progress bar becomes a progress line with percent, bytes, rate and
// time left.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/console.h"
#include "session/job_window.h"

namespace flashdesk::cli {

struct WindowStyle {
  std::string prefix;    // put before every line ("[COM3] " in gang mode)
  bool quiet = false;    // no texts and no progress
  bool progress = true;  // draw the progress bar of byte and erase phases
  bool lines = true;     // the texts as lines; false: only the progress bar, under its caption
};

class TerminalWindow final : public JobWindow {
 public:
  TerminalWindow(Console& console, int slot, WindowStyle style);
  ~TerminalWindow() override;

  void SetPanelText(int panel, const std::string& text) override;
  std::string PanelText(int panel) const override;
  void SetOperationCaption(const std::string& text) override;
  void SetProgressMaximum(float maximum) override;
  float ProgressMaximum() const override { return progressMaximum_; }
  void SetProgressValue(float value) override;
  void ProcessPendingEvents() override {}
  // Shows the box as a line and answers it without asking (UnattendedAnswer).
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override;
  void SetPointer(Pointer) override {}
  void SetConnectPressed(bool pressed) override { connectPressed_ = pressed; }
  bool ConnectPressed() const override { return connectPressed_; }
  // A terminal has no controls to enable.
  void SetControlStates(int32_t) override {}

  // Progress is drawn only while a unit has been chosen with BeginProgress.
  void BeginProgress(int bytesPerUnit) override;
  void EndProgress() override;

  // A line of the tool's own, with the device's prefix.
  void Say(const std::string& text) override;

 private:
  void Show(const std::string& text);
  void DrawProgress();
  std::string ProgressText() const;

  Console& console_;
  const int slot_;
  const WindowStyle style_;
  std::string panels_[6];
  std::string caption_;
  float progressMaximum_ = 100.0f;
  float progressValue_ = 0.0f;
  bool connectPressed_ = false;

  // The progress phase: from the first maximum after BeginProgress.
  int bytesPerUnit_ = -1;  // -1: no progress drawn
  bool phaseStarted_ = false;
  std::chrono::steady_clock::time_point phaseStart_;
  std::chrono::steady_clock::time_point lastDraw_;
  int lastPercent_ = -1;
};

// "12.3 KiB/s", "1.2 MiB" style figures for progress and summaries.
std::string FormatRate(double bytesPerSecond);
std::string FormatSeconds(double seconds);

}  // namespace flashdesk::cli
