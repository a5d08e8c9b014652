// Thread-safe terminal output shared by every device of a run. Text lines
// go to the text stream; trace lines to standard error. On a terminal the
// progress lines of the devices form a block at the bottom that is redrawn
// in place: a text line is printed above it and the block drawn again.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace flashdesk::cli {

class Console {
 public:
  // `progressInPlace`: the text stream is a terminal, so progress lines are
  // redrawn in place instead of being printed one after another.
  Console(std::FILE* text, std::FILE* trace, bool progressInPlace);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Line(const std::string& text);
  void TraceLine(const std::string& text);
  // Sets the progress line of a device's slot or, when not in place, prints
  // it as a plain line. In place, the block is drawn again at most every
  // kBlockRedrawInterval, whatever the number of devices: a new line is
  // kept and shown with the next drawing (a progress line, a text line or
  // the end of a slot's progress).
  void Progress(int slot, const std::string& text);
  // Removes the slot's progress line from the block.
  void EndProgress(int slot);

  bool InPlace() const { return inPlace_; }

  // Called once, on the thread that met it, when a write to either stream
  // first fails (the terminal hung up, the reader of a pipe went away); the
  // console is let go first, so the call may print. Later writes fail as
  // quietly as that one.
  void OnWriteFailed(std::function<void()> failed);

  static constexpr std::chrono::milliseconds kBlockRedrawInterval{100};

 private:
  void EraseBlock();
  void DrawBlock();
  // Tells of the first failed write, letting the console go first.
  void TellFailure(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::FILE* text_;
  std::FILE* trace_;
  const bool inPlace_;
  std::map<int, std::string> progress_;
  int drawnLines_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::function<void()> onWriteFailed_;
  bool failureTold_ = false;
};

}  // namespace flashdesk::cli
