/*
 * Queries the terminal through isatty and the window-size ioctl, and redraws with escape
 * sequences.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace flashdesk {
namespace {

constexpr int kDefaultWidth = 80;

}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalWidth(std::FILE* stream) {
  winsize size{};
  // A terminal may report 0 columns, which counts as unknown.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

bool EnableCursorMovement(std::FILE* stream) { return IsTerminal(stream); }

void EraseLinesAbove(std::FILE* stream, int lines) {
  // With lines = 3, ESC[3A goes up three rows; 0 is skipped because terminals commonly take ESC[0A
  // as one row.
  if (lines > 0) std::fprintf(stream, "\x1b[%dA\r\x1b[J", lines);
}

}  // namespace flashdesk
