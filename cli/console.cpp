#include "cli/console.h"

#include <algorithm>

#include "platform/terminal.h"

namespace flashdesk::cli {

Console::Console(std::FILE* text, std::FILE* trace, bool progressInPlace)
    : text_(text), trace_(trace), inPlace_(progressInPlace) {}

Console::~Console() {
  std::lock_guard guard(mutex_);
  EraseBlock();
}

void Console::Line(const std::string& text) {
  std::unique_lock lock(mutex_);
  EraseBlock();
  std::fprintf(text_, "%s\n", text.c_str());
  DrawBlock();
  std::fflush(text_);
  TellFailure(lock);
}

void Console::TraceLine(const std::string& text) {
  std::unique_lock lock(mutex_);
  EraseBlock();
  std::fprintf(trace_, "%s\n", text.c_str());
  std::fflush(trace_);
  DrawBlock();
  std::fflush(text_);
  TellFailure(lock);
}

void Console::Progress(int slot, const std::string& text) {
  std::unique_lock lock(mutex_);
  if (!inPlace_) {
    std::fprintf(text_, "%s\n", text.c_str());
    std::fflush(text_);
    TellFailure(lock);
    return;
  }
  progress_[slot] = text;
  if (std::chrono::steady_clock::now() - lastDraw_ < kBlockRedrawInterval) return;
  EraseBlock();
  DrawBlock();
  std::fflush(text_);
  TellFailure(lock);
}

void Console::EndProgress(int slot) {
  std::unique_lock lock(mutex_);
  if (progress_.erase(slot) == 0) return;
  EraseBlock();
  DrawBlock();
  std::fflush(text_);
  TellFailure(lock);
}

void Console::OnWriteFailed(std::function<void()> failed) {
  std::unique_lock lock(mutex_);
  onWriteFailed_ = std::move(failed);
}

void Console::TellFailure(std::unique_lock<std::mutex>& lock) {
  if (failureTold_ || (!std::ferror(text_) && !std::ferror(trace_))) return;
  failureTold_ = true;
  const std::function<void()> failed = onWriteFailed_;
  lock.unlock();
  if (failed) failed();
}

// The cursor stands at the start of the line below the block: go up over
// the block and clear to the end of the screen.
void Console::EraseBlock() {
  if (drawnLines_ == 0) return;
  EraseLinesAbove(text_, drawnLines_);
  drawnLines_ = 0;
}

// A line longer than the terminal would wrap and spoil the count of lines
// to go back over: each is cut to the width, asked once per drawing.
void Console::DrawBlock() {
  lastDraw_ = std::chrono::steady_clock::now();
  if (progress_.empty()) return;
  const size_t width = static_cast<size_t>(TerminalWidth(text_)) - 1;
  for (const auto& [slot, line] : progress_) {
    std::fprintf(text_, "%.*s\n", static_cast<int>(std::min(line.size(), width)), line.c_str());
    ++drawnLines_;
  }
}

}  // namespace flashdesk::cli
