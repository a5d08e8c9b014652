// The token that allows the dashboard's one action (stopping the station):
// read from a file the line's engineer keeps, or made at start from the
// system's random bytes. It is compared in constant time and never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flashdesk::dashboard {

class AccessToken {
 public:
  // A token is this long at least, and at most kLongest: printable ASCII
  // without blanks, so that it travels unchanged in an HTTP header.
  static constexpr size_t kShortest = 16;
  static constexpr size_t kLongest = 256;

  // The first line of the file at `path`, without the blanks around it; or
  // none, with the reason in `why`.
  static std::optional<AccessToken> FromFile(const std::string& path, std::string& why);
  // A new token of 32 hexadecimal digits (128 random bits); none when the
  // system gave no random bytes, with the reason in `why`.
  static std::optional<AccessToken> Make(std::string& why);

  // Whether an `Authorization` header's value carries this token as
  // "Bearer TOKEN". The time it takes depends on this token's length alone,
  // never on how much of the presented one matches.
  bool Allows(std::string_view authorization) const;

  // For printing once, at start, when the token was made for the run.
  const std::string& Text() const { return text_; }

 private:
  explicit AccessToken(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Whether `presented` equals `expected`, in a time that depends on
// `expected`'s length alone.
bool ConstantTimeEquals(std::string_view expected, std::string_view presented);

}  // namespace flashdesk::dashboard
