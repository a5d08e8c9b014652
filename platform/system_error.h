// The system's error codes and its words for them: errno and strerror on
// POSIX, GetLastError and FormatMessage on Windows.
#pragma once

#include <string>

namespace flashdesk {

// The system's error code of the call that just failed on this thread
// (errno, GetLastError()).
int LastSystemError();

// The system's words for an error code, with no line end or closing full
// stop: "No space left on device", "Access is denied". "system error N"
// where the system has none.
std::string SystemErrorText(int code);

}  // namespace flashdesk
