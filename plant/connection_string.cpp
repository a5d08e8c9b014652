// Parsing follows ODBC's own rules: attributes separated by semicolons, a
// value in braces may hold semicolons and ends at the closing brace ("}}"
// stands for one brace inside it), keys are matched without regard to case.
#include "plant/connection_string.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace flashdesk::plant {
namespace {

// The keys under which drivers take a password.
constexpr std::array<std::string_view, 4> kSecretKeys = {"pwd", "password", "passwd", "pass"};

bool IsSecretKey(std::string_view key) {
  std::string lower;
  for (const char c : key) {
    if (c == ' ' || c == '\t') continue;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), lower) != kSecretKeys.end();
}

struct Attribute {
  size_t valueBegin = 0;  // the value's bytes in the string, braces included
  size_t valueEnd = 0;
  bool secret = false;
};

// Where each attribute's value lies. A string that breaks the rules (a
// brace never closed) ends its last value at the end, so a password in it
// is still masked.
std::vector<Attribute> Attributes(const std::string& text) {
  std::vector<Attribute> found;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    const size_t semicolon = text.find(';', at);
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      if (semicolon == std::string::npos) break;
      at = semicolon + 1;  // an attribute without a value
      continue;
    }
    Attribute attribute;
    attribute.secret = IsSecretKey(std::string_view(text).substr(at, equals - at));
    attribute.valueBegin = equals + 1;
    size_t end = attribute.valueBegin;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    if (end < text.size() && text[end] == '{') {
      ++end;
      while (end < text.size()) {
        if (text[end] == '}') {
          if (end + 1 < text.size() && text[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      while (end < text.size() && text[end] != ';') ++end;
    } else {
      end = std::min(text.find(';', end), text.size());
    }
    attribute.valueEnd = end;
    found.push_back(attribute);
    at = end + 1;
  }
  return found;
}

// The secret as the driver reads it: braces taken off, "}}" as one brace.
std::string Unbraced(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.empty() || value.front() != '{') return std::string(value);
  value.remove_prefix(1);
  std::string inner;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '}') {
      if (i + 1 < value.size() && value[i + 1] == '}') {
        inner += '}';
        ++i;
        continue;
      }
      break;
    }
    inner += value[i];
  }
  return inner;
}

}  // namespace

ConnectionString::ConnectionString(std::string text) : text_(std::move(text)) {
  masked_ = text_;
  const std::vector<Attribute> attributes = Attributes(text_);
  // From the last to the first, so earlier positions stay where they were.
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    if (!it->secret) continue;
    const std::string_view value =
        std::string_view(text_).substr(it->valueBegin, it->valueEnd - it->valueBegin);
    for (const std::string& secret : {std::string(value), Unbraced(value)}) {
      if (!secret.empty() &&
          std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
        secrets_.push_back(secret);
      }
    }
    masked_.replace(it->valueBegin, it->valueEnd - it->valueBegin, kMaskedSecret);
  }
  // The longer first, so a secret holding another is replaced whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ConnectionString::Scrub(std::string text) const {
  for (const std::string& secret : secrets_) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::char_traits<char>::length(kMaskedSecret))) {
      text.replace(at, secret.size(), kMaskedSecret);
    }
  }
  return text;
}

}  // namespace flashdesk::plant
