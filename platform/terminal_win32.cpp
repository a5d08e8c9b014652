#include <io.h>
#include <windows.h>

#include <algorithm>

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

// A console's screen buffer is moved in and cleared through the console
// functions; no escape sequence is sent, since a console may accept the
// virtual-terminal mode and still show the sequences as text.
bool EnableCursorMovement(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return IsTerminal(stream) && GetConsoleScreenBufferInfo(ConsoleOf(stream), &info);
}

void EraseLinesAbove(std::FILE* stream, int lines) {
  if (lines <= 0) return;
  std::fflush(stream);
  const HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  const SHORT top = static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - lines));
  const COORD from{0, top};
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y - top + 1);
  DWORD written = 0;
  FillConsoleOutputCharacterA(console, ' ', cells, from, &written);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, from, &written);
  SetConsoleCursorPosition(console, from);
}

}  // namespace flashdesk
