/*
 * Turns a job's window calls into console output: texts become lines with the device's prefix,
 * progress values become a progress line in the window's slot. Progress needs an order of calls:
 * BeginProgress sets the unit, SetProgressMaximum starts the clock, and only then can
 * SetProgressValue draw. DrawProgress decides whether a value is worth drawing, and ProgressText
 * builds the line.
 */
#include "cli/terminal_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace flashdesk::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarWidth = 20;
constexpr int kPlainStepPercent = 10;  // a plain progress line every 10 %
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// What a panel is called when its text is shown as a line.
constexpr const char* kPanelLabels[] = {
    "", "", "Firmware: ", "Device name: ", "Port: ", "Bit rate: "};

// A "\r\n" pair becomes one space, as does either character alone, so a prompt of several lines
// fits on one.
std::string JoinLines(const std::string& prompt) {
  std::string out;
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '\r' && i + 1 < prompt.size() && prompt[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (prompt[i] == '\r' || prompt[i] == '\n') {
      out += ' ';
    } else {
      out += prompt[i];
    }
  }
  return out;
}

bool IsBlank(const std::string& text) { return text.empty() || text == " "; }

}  // namespace

// The unit changes at 1048576 bytes per second, shown as "1.0 MiB/s"; 512 gives "0.5 KiB/s".
std::string FormatRate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
  }
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  if (seconds < 60.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // Rounded before it is split, so the seconds part stays below 60: 125.4 gives 125, shown as "2
    // min 05 s".
    const int whole = static_cast<int>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%d min %02d s", whole / 60, whole % 60);
  }
  return text;
}

TerminalWindow::TerminalWindow(Console& console, int slot, WindowStyle style)
    : console_(console), slot_(slot), style_(std::move(style)) {}

TerminalWindow::~TerminalWindow() { console_.EndProgress(slot_); }

void TerminalWindow::Show(const std::string& text) {
  if (!style_.quiet && style_.lines) console_.Line(style_.prefix + text);
}

void TerminalWindow::Say(const std::string& text) { Show(text); }

void TerminalWindow::SetPanelText(int panel, const std::string& text) {
  if (panel < 1 || panel > 5) return;
  // Kept even when blank, so PanelText gives back what was set; only the output line is skipped.
  panels_[panel] = text;
  if (!IsBlank(text)) Show(kPanelLabels[panel] + text);
}

std::string TerminalWindow::PanelText(int panel) const {
  return panel >= 1 && panel <= 5 ? panels_[panel] : std::string();
}

void TerminalWindow::SetOperationCaption(const std::string& text) {
  // A new caption ends the old progress line and forgets the last percent, so the next value is
  // drawn at once. Repeating the same caption leaves the progress alone.
  if (text != caption_) {
    console_.EndProgress(slot_);
    lastPercent_ = -1;
  }
  caption_ = text;
  Show(text);
}

void TerminalWindow::SetProgressMaximum(float maximum) {
  // Each new maximum restarts the clock, so rate and time left cover only the current phase.
  progressMaximum_ = maximum;
  phaseStarted_ = true;
  phaseStart_ = Clock::now();
  lastPercent_ = -1;
}

void TerminalWindow::SetProgressValue(float value) {
  progressValue_ = value;
  DrawProgress();
}

int TerminalWindow::ShowMessage(const std::string& prompt, int buttons,
                                const std::optional<std::string>& title) {
  Show(title.value_or(kProgramTitle) + ": " + JoinLines(prompt));
  return UnattendedAnswer(buttons);
}

void TerminalWindow::BeginProgress(int bytesPerUnit) {
  bytesPerUnit_ = bytesPerUnit;
  // Values that arrive before the next maximum are not drawn, as they would be measured against
  // the previous phase.
  phaseStarted_ = false;
  lastPercent_ = -1;
}

void TerminalWindow::EndProgress() {
  bytesPerUnit_ = -1;
  console_.EndProgress(slot_);
}

void TerminalWindow::DrawProgress() {
  if (style_.quiet || !style_.progress || bytesPerUnit_ < 0 || !phaseStarted_) return;
  // A maximum of zero or less counts as no progress, which avoids the division.
  const double fraction =
      progressMaximum_ > 0 ? std::clamp(progressValue_ / progressMaximum_, 0.0f, 1.0f) : 0.0;
  const int percent = static_cast<int>(fraction * 100.0);
  const auto now = Clock::now();
  if (console_.InPlace()) {
    // A changed percent is drawn at once; an unchanged one only after 100 ms, which keeps the rate
    // and time moving without constant redrawing.
    if (percent == lastPercent_ && now - lastDraw_ < kRedrawInterval) return;
  } else {
    // Whole tens are compared: going from 19 to 20 percent prints a line, from 20 to 29 does not.
    // The first value after a reset always prints.
    const bool nextStep =
        lastPercent_ < 0 || percent / kPlainStepPercent != lastPercent_ / kPlainStepPercent;
    if (!nextStep) return;
  }
  lastPercent_ = percent;
  lastDraw_ = now;
  console_.Progress(slot_, style_.prefix + ProgressText());
}

std::string TerminalWindow::ProgressText() const {
  const double fraction =
      progressMaximum_ > 0 ? std::clamp(progressValue_ / progressMaximum_, 0.0f, 1.0f) : 0.0;
  std::string text = caption_;
  if (console_.InPlace()) {
    // Rounded to the nearest cell: half done fills 10 of 20.
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    text += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
  }
  char figures[160];
  const double elapsed = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
  // A unit of 0 still draws progress, but with the elapsed time in place of bytes and rate.
  if (bytesPerUnit_ > 0) {
    const double total = std::round(progressMaximum_ * bytesPerUnit_);
    // Capped at the total, so the time left cannot turn negative. With 8192 of 32768 bytes done in
    // 2 s, the rate is 4096, shown as "4.0 KiB/s", and the rest takes "6.0 s left".
    const double done = std::min(total, static_cast<double>(progressValue_) * bytesPerUnit_);
    const double rate = elapsed > 0 ? done / elapsed : 0.0;
    // With no rate yet, the time left is omitted instead of dividing by zero.
    const std::string left = rate > 0 ? FormatSeconds((total - done) / rate) + " left" : "";
    std::snprintf(figures, sizeof figures, " %3d%%  %.0f/%.0f bytes  %s  %s",
                  static_cast<int>(fraction * 100.0), done, total, FormatRate(rate).c_str(),
                  left.c_str());
  } else {
    std::snprintf(figures, sizeof figures, " %3d%%  %s", static_cast<int>(fraction * 100.0),
                  FormatSeconds(elapsed).c_str());
  }
  return text + figures;
}

}  // namespace flashdesk::cli
