#include "cli/json.h"

#include <gtest/gtest.h>

namespace flashdesk::cli {
namespace {

// A JSON text must be UTF-8 and hold no raw control characters, whatever
// bytes a file name, a settings value or a device's reply brings.
TEST(CliJson, StringsAreEscapedAndAlwaysUtf8) {
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control byte", std::string("x\x01y"), "\"x\\u0001y\""},
      {"well-formed UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C\""},
      {"Latin-1 byte", "M\xFCller", "\"M\\ufffdller\""},
      {"sequence cut short at the end", "a\xC3", "\"a\\ufffd\""},
      {"stray continuation byte", "\x80z", "\"\\ufffdz\""},
      {"overlong form of '/'", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.name;
  }
}

}  // namespace
}  // namespace flashdesk::cli
