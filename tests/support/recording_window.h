// A window that records every operation as a line of text ("caption
// Programming", "progress max 2.0078125", "events", ...) so a test compares
// the whole trace with the expected list, and answers message boxes from a
// queue of scripted answers. RecordingJobWindow is the same for a device
// job, which adds its own lines and the span of its progress.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "session/job_window.h"
#include "session/window_ops.h"

namespace flashdesk::testing {

inline std::string FormatFloat(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

template <typename Window>
class BasicRecordingWindow : public Window {
 public:
  void SetPanelText(int panel, const std::string& text) override {
    panels[panel] = text;
    Record("panel " + std::to_string(panel) + " " + text);
  }
  std::string PanelText(int panel) const override {
    auto it = panels.find(panel);
    return it == panels.end() ? std::string() : it->second;
  }
  void SetOperationCaption(const std::string& text) override {
    caption = text;
    Record("caption " + text);
  }
  void SetProgressMaximum(float value) override {
    progressMax = value;
    Record("progress max " + FormatFloat(value));
  }
  float ProgressMaximum() const override { return progressMax; }
  void SetProgressValue(float value) override {
    progressValue = value;
    if (recordProgress) Record("progress " + FormatFloat(value));
  }
  void ProcessPendingEvents() override {
    ++eventCount;
    if (recordEvents) Record("events");
    if (onEvents) onEvents();
  }
  int ShowMessage(const std::string& prompt, int buttons,
                  const std::optional<std::string>& title) override {
    Record("message [" + prompt + "] buttons " + std::to_string(buttons) + " title " +
           (title ? *title : std::string(kProgramTitle)));
    messages.push_back(prompt);
    if (answers.empty()) return buttons == kButtonsYesNo ? kAnswerYes : kAnswerOk;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void SetPointer(Pointer p) override {
    pointer = p;
    Record(p == Pointer::Busy ? "pointer busy" : "pointer default");
  }
  void SetConnectPressed(bool pressed) override {
    connectPressed = pressed;
    Record(pressed ? "connect pressed" : "connect released");
  }
  bool ConnectPressed() const override { return connectPressed; }
  void SetControlStates(int32_t flags) override { Record("states " + std::to_string(flags)); }

  void Record(const std::string& line) { trace.push_back(line); }

  // The recorded lines, in order.
  std::vector<std::string> trace;
  // Scripted answers to message boxes, taken in order; when empty, Yes or OK.
  std::deque<int> answers;
  std::vector<std::string> messages;
  std::map<int, std::string> panels;
  std::string caption;
  float progressMax = 100.0f;
  float progressValue = 0.0f;
  int eventCount = 0;
  bool connectPressed = false;
  Pointer pointer = Pointer::Default;
  // Long procedures process events thousands of times; tests that compare
  // traces of them may turn these lines off.
  bool recordEvents = true;
  bool recordProgress = true;
  // Runs inside ProcessPendingEvents, to act "during" a procedure.
  std::function<void()> onEvents;
};

using RecordingWindow = BasicRecordingWindow<WindowOps>;

class RecordingJobWindow : public BasicRecordingWindow<JobWindow> {
 public:
  void Say(const std::string& text) override { Record("say " + text); }
  void BeginProgress(int bytesPerUnit) override {
    Record("progress begin " + std::to_string(bytesPerUnit));
  }
  void EndProgress() override { Record("progress end"); }
};

}  // namespace flashdesk::testing
