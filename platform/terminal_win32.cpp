#include <io.h>
#include <windows.h>

#include "platform/terminal.h"

namespace flashdesk {
namespace {

constexpr int kDefaultWidth = 80;

HANDLE ConsoleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return kDefaultWidth;
}

bool EnableCursorMovement(std::FILE* stream) {
  if (!IsTerminal(stream)) return false;
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace flashdesk
