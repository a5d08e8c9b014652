// The tool's JSON lines (--json results, the station's records and its
// summary, the production log): ordered objects, so the keys keep the order
// they were put in, written as one line of UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace flashdesk::cli {

using JsonObject = nlohmann::ordered_json;

// The object as one line of JSON text, without a line end. Texts are made
// UTF-8 first (on Windows from the ANSI code page); a byte that still is not
// part of a well-formed sequence (a file name in another encoding, a
// device's odd text) becomes U+FFFD, so the line always parses.
std::string JsonLine(JsonObject object);

// A duration in seconds to the millisecond, the precision the lines give it.
double JsonSeconds(double seconds);

}  // namespace flashdesk::cli
