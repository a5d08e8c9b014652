/*
 * Obtains a token from a file or from random bytes and checks request headers against it. Both
 * ways of making one return either a finished token or none with a reason, so a token that exists
 * has passed the length and character rules or meets them by construction. A header's value is
 * stripped of blanks and its scheme word before the constant-time comparison.
 */
#include "dashboard/access_token.h"

#include <array>
#include <cctype>
#include <fstream>

#include "platform/secure_random.h"
#include "platform/system_error.h"

namespace flashdesk::dashboard {
namespace {

constexpr size_t kRandomBytes = 16;
constexpr std::string_view kScheme = "bearer";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, which must outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenText(std::string_view text) {
  for (const char c : text) {
    // Bytes above 127 fail either way: as a signed char they are negative, as an unsigned one they
    // exceed '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

bool ConstantTimeEquals(std::string_view expected, std::string_view presented) {
  // Every byte of `expected` is visited whatever `presented` holds; the
  // lengths enter the result as one more difference.
  volatile unsigned char difference = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Positions past the end of the presented text compare against 0. That cannot turn a shorter
    // text into a match, because the length difference is already set and OR never clears it.
    const unsigned char other = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference = difference | (static_cast<unsigned char>(expected[i]) ^ other);
  }
  return difference == 0;
}

std::optional<AccessToken> AccessToken::FromFile(const std::string& path, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    why =
        "cannot read the dashboard token file " + path + ": " + SystemErrorText(LastSystemError());
    return std::nullopt;
  }
  // One line is read, and no more than a token and its blanks can hold.
  std::string line;
  // The loop stops at 321 characters, so a huge file without a line break is not read whole.
  char c = 0;
  while (line.size() <= kLongest + 64 && file.get(c) && c != '\n') line += c;
  const std::string_view token = Trimmed(line);
  if (token.empty()) {
    why = "the dashboard token file " + path + " holds no token on its first line";
  } else if (!IsTokenText(token)) {
    why = "the dashboard token in " + path +
          " holds a blank or a character that is not printable ASCII";
  } else if (token.size() < kShortest) {
    why = "the dashboard token in " + path + " is shorter than " + std::to_string(kShortest) +
          " characters";
  } else if (token.size() > kLongest) {
    why = "the dashboard token in " + path + " is longer than " + std::to_string(kLongest) +
          " characters";
  } else {
    return AccessToken(std::string(token));
  }
  return std::nullopt;
}

std::optional<AccessToken> AccessToken::Make(std::string& why) {
  std::array<unsigned char, kRandomBytes> bytes{};
  if (!SecureRandomBytes(bytes.data(), bytes.size())) {
    why = "cannot make a dashboard token: " + SystemErrorText(LastSystemError());
    return std::nullopt;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return AccessToken(std::move(text));
}

bool AccessToken::Allows(std::string_view authorization) const {
  authorization = Trimmed(authorization);
  // "Bearer" alone has 6 characters and is refused here, which also keeps the index 6 read below
  // within the text.
  if (authorization.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return false;
  }
  if (!IsBlank(authorization[kScheme.size()])) return false;
  return ConstantTimeEquals(text_, Trimmed(authorization.substr(kScheme.size())));
}

}  // namespace flashdesk::dashboard
