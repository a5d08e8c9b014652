// An ODBC connection string ("DSN=plant;UID=station;PWD=secret" or
// "Driver={PostgreSQL Unicode};Server=db1;...") as the plant gives it: the
// form shown wherever a message names the connection, with every password
// replaced, and the secrets themselves, so that a driver's message that
// repeats one can be cleaned before anyone sees it.
#pragma once

#include <string>
#include <vector>

namespace flashdesk::plant {

// Stands in for a password in every text the tool shows or stores.
inline constexpr const char* kMaskedSecret = "********";

class ConnectionString {
 public:
  explicit ConnectionString(std::string text);

  // The string as the driver manager gets it.
  const std::string& Text() const { return text_; }
  // The string with the value of every password key (PWD, PASSWORD and
  // their spellings) replaced by kMaskedSecret.
  const std::string& Masked() const { return masked_; }
  // `text` with every secret of this string in it replaced by
  // kMaskedSecret: for a driver's diagnostics, which may quote what they
  // were given.
  std::string Scrub(std::string text) const;

 private:
  std::string text_;
  std::string masked_;
  std::vector<std::string> secrets_;
};

}  // namespace flashdesk::plant
