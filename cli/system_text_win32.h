// The system's words for a Windows error code.
#pragma once

#include <windows.h>

#include <string>

namespace flashdesk::cli {

// Strips trailing line ends and full stops, so the text can stand inside a longer line. Where
// FormatMessageA gives no text its length is 0, and error 5 becomes "system error 5".
inline std::string SystemErrorText(DWORD error) {
  char text[256] = {};
  // Inserts are ignored because no arguments are passed for them.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string result(text, length);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
    result.pop_back();
  }
  return result.empty() ? "system error " + std::to_string(error) : result;
}

}  // namespace flashdesk::cli
