// The little the console needs to know about the terminal it writes to; one
// implementation per platform.
#pragma once

#include <cstdio>

namespace flashdesk {

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind the stream (80 when it cannot be told).
int TerminalWidth(std::FILE* stream);
// Makes the terminal take the cursor movements that redraw lines in place;
// false when it cannot, and progress is then printed as plain lines.
bool EnableCursorMovement(std::FILE* stream);

}  // namespace flashdesk
