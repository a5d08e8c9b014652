#include "cli/json.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ansi_text.h"

namespace flashdesk::cli {
namespace {

// Every text in the value, keys aside: the keys are the tool's own ASCII
// names.
void TextsToUtf8(JsonObject& value) {
  if (value.is_string()) {
    value = AnsiTextToUtf8(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (JsonObject& element : value) TextsToUtf8(element);
  }
}

}  // namespace

std::string JsonLine(JsonObject object) {
  TextsToUtf8(object);
  return object.dump(-1, ' ', false, JsonObject::error_handler_t::replace);
}

// Through the three-decimal text, so the figure is the one the terminal
// lines and earlier logs show for the same time, rounding included.
double JsonSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return std::strtod(text, nullptr);
}

}  // namespace flashdesk::cli
