#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace flashdesk {
namespace {

// strerror_r comes in two kinds: the GNU one returns the text (which may
// not be the buffer), the XSI one fills the buffer and returns 0.
[[maybe_unused]] const char* TextOf(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* TextOf(int xsi, const char* buffer) {
  return xsi == 0 ? buffer : nullptr;
}

}  // namespace

int LastSystemError() { return errno; }

// strerror_r rather than strerror: the port threads and the station report
// failures at the same time.
std::string SystemErrorText(int code) {
  char buffer[256] = {};
  const char* text = TextOf(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || text[0] == '\0') return "system error " + std::to_string(code);
  return text;
}

}  // namespace flashdesk
