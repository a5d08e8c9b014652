// What a device job reports through: the window operations the procedures
// use, and what a job adds to them: lines of its own (the flash size, the
// file written) and the span of an operation whose progress it draws.
#pragma once

#include <string>

#include "session/window_ops.h"

namespace flashdesk {

class JobWindow : public WindowOps {
 public:
  // A line of the job's own, beside the texts the procedures show.
  virtual void Say(const std::string& text) = 0;

  // An operation's progress begins: one unit of the progress value stands
  // for `bytesPerUnit` bytes, or 0 when it counts something else (erase
  // polls). Progress is drawn until EndProgress.
  virtual void BeginProgress(int bytesPerUnit) = 0;
  virtual void EndProgress() = 0;
};

// How a job that nobody is asked about answers the procedures' message
// boxes, the command itself being the confirmation: Yes to a Yes/No box;
// Cancel to OK/Cancel (the size check, which refuses anyway); OK to OK alone.
inline int UnattendedAnswer(int buttons) {
  switch (buttons) {
    case kButtonsYesNo:
      return kAnswerYes;
    case kButtonsOkCancel:
      return kAnswerCancel;
    default:
      return kAnswerOk;
  }
}

}  // namespace flashdesk
