#include "cli/json.h"

#include <gtest/gtest.h>

namespace flashdesk::cli {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A JSON text must be UTF-8 and hold no raw control characters, whatever
// bytes a file name, a settings value or a device's reply brings.
TEST(CliJson, StringsAreEscapedAndAlwaysUtf8) {
  const std::string r = kReplacement;
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control byte", std::string("x\x01y"), "\"x\\u0001y\""},
      {"line end and tab", "a\nb\tc", "\"a\\nb\\tc\""},
      {"well-formed UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C\""},
      {"Latin-1 byte", "M\xFCller", "\"M" + r + "ller\""},
      {"sequence cut short at the end", "a\xC3", "\"a" + r + "\""},
      {"sequence cut short before a letter", "\xE2\x82z", "\"" + r + "z\""},
      {"stray continuation byte", "\x80z", "\"" + r + "z\""},
      {"overlong form of '/'", "\xC0\xAF", "\"" + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonLine({{"text", c.text}}), "{\"text\":" + c.json + "}") << c.name;
  }
  // Texts inside an array are made well-formed the same way.
  EXPECT_EQ(JsonLine({{"steps", std::vector<std::string>{"ok", "M\xFC"}}}),
            "{\"steps\":[\"ok\",\"M" + r + "\"]}");
}

// Readers take fields by name, but people and older scripts read the lines
// as the tool has always written them: keys in the order given, no blanks.
TEST(CliJson, KeysKeepTheirOrderOnOneLine) {
  JsonObject object = {{"time", "2026-01-02T03:04:05Z"}, {"port", "/dev/ttyUSB0"}, {"ok", true}};
  object["exit"] = 0;
  object["deviceId"] = -1;
  object["serial"] = uint64_t{18446744073709551615u};
  object["steps"] = std::vector<std::string>{"connect", "erase"};
  EXPECT_EQ(JsonLine(object),
            "{\"time\":\"2026-01-02T03:04:05Z\",\"port\":\"/dev/ttyUSB0\",\"ok\":true,\"exit\":0,"
            "\"deviceId\":-1,\"serial\":18446744073709551615,\"steps\":[\"connect\",\"erase\"]}");
}

// Seconds read as the terminal's three decimals give them; trailing zeros
// of the figure are not written.
TEST(CliJson, SecondsToTheMillisecond) {
  const struct {
    double seconds;
    const char* json;
  } cases[] = {
      {0.0, "0.0"},         {0.0004, "0.0"},     {0.0005001, "0.001"}, {1.5, "1.5"},
      {1.2344999, "1.234"}, {12.3456, "12.346"}, {59.9999, "60.0"},    {3600.25, "3600.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonLine({{"seconds", JsonSeconds(c.seconds)}}),
              std::string("{\"seconds\":") + c.json + "}")
        << c.seconds;
  }
}

}  // namespace
}  // namespace flashdesk::cli
