/*
 * Reads the thread's last error and turns a code into Windows' own message, trimmed to fit inside
 * a sentence.
 */
#include <windows.h>

#include "platform/system_error.h"

namespace flashdesk {

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int code) {
  char text[256] = {};
  // No arguments are passed, so inserts such as %1 must be left alone; length is 0 when no text is
  // found.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string result(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result.empty() ? "system error " + std::to_string(code) : result;
}

}  // namespace flashdesk
