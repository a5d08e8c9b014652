// A one-line JSON object built field by field, for --json results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashdesk::cli {

class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& value);
  JsonObject& Add(const std::string& key, const char* value) {
    return Add(key, std::string(value));
  }
  JsonObject& Add(const std::string& key, int64_t value);
  JsonObject& Add(const std::string& key, int value) { return Add(key, int64_t{value}); }
  JsonObject& Add(const std::string& key, bool value);
  JsonObject& Add(const std::string& key, double value);
  // An array of strings.
  JsonObject& Add(const std::string& key, const std::vector<std::string>& values);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string body_;
};

// The text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace flashdesk::cli
