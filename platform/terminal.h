// The little the console needs to know about the terminal it writes to; one
// implementation per platform.
#pragma once

#include <cstdio>

namespace flashdesk {

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind the stream (80 when it cannot be told).
int TerminalWidth(std::FILE* stream);
// Whether the terminal takes the cursor movements that redraw lines in
// place (EraseLinesAbove); false when it cannot, and progress is then
// printed as plain lines.
bool EnableCursorMovement(std::FILE* stream);
// Moves the cursor up `lines` lines, to the start of the line, and clears
// from there to the end of the screen. On POSIX with the terminal's escape
// sequences; on Windows with the console's own functions, which every
// console takes (Wine's, for one, shows escape sequences as text).
void EraseLinesAbove(std::FILE* stream, int lines);

}  // namespace flashdesk
