// The redrawing of progress lines in place on a Windows console: lines
// written to the console's screen buffer, then EraseLinesAbove over the
// last of them, then the buffer read back. The lines are cleared and no
// escape sequence is left in the buffer as text (as Wine's console shows
// one). Prints one line per check; exits 1 when any fails.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/terminal.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// Row `row` of the screen buffer, trailing blanks dropped.
std::string Row(HANDLE console, SHORT row, SHORT width) {
  std::string text(static_cast<size_t>(width), ' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterA(console, text.data(), static_cast<DWORD>(width), COORD{0, row},
                              &read);
  text.resize(read);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

int main() {
  // The console the program runs in (under Wine: a terminal's, so the test
  // runs it on a pseudo-terminal).
  std::FILE* console = stdout;
  const HANDLE buffer = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(buffer, &info)) {
    std::fprintf(stderr, "FAIL standard output is no console (%lu)\n", GetLastError());
    return 1;
  }
  Check(flashdesk::EnableCursorMovement(console), "a console takes the redrawing in place");
  std::fprintf(console, "kept line\nprogress one\nprogress two\n");
  std::fflush(console);
  GetConsoleScreenBufferInfo(buffer, &info);
  const SHORT below = info.dwCursorPosition.Y;
  flashdesk::EraseLinesAbove(console, 2);
  std::fprintf(console, "redrawn");
  std::fflush(console);
  GetConsoleScreenBufferInfo(buffer, &info);
  const SHORT width = info.dwSize.X;
  const std::string kept = Row(buffer, static_cast<SHORT>(below - 3), width);
  const std::string redrawn = Row(buffer, static_cast<SHORT>(below - 2), width);
  const std::string cleared = Row(buffer, static_cast<SHORT>(below - 1), width);
  bool escape = false;
  for (SHORT row = 0; row <= below; ++row) {
    escape = escape || Row(buffer, row, width).find('\x1b') != std::string::npos;
  }
  std::fprintf(console, "\n");
  Check(kept == "kept line", "the line above stays: \"" + kept + "\"");
  Check(redrawn == "redrawn", "the first erased line holds the new text: \"" + redrawn + "\"");
  Check(cleared.empty(), "the second line is cleared: \"" + cleared + "\"");
  Check(!escape, "no escape character in the buffer");
  return failures == 0 ? 0 : 1;
}
