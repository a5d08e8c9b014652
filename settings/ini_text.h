// The INI layout as the profile functions read it, over a file's text held
// in memory: lines, section headers, key lines, and where a key of a
// section is. Shared by the reader and the writer so both agree on what the
// first matching section and key are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flashdesk::ini {

struct Line {
  size_t begin = 0;       // first byte of the line
  size_t contentEnd = 0;  // end of its text, before CR LF or LF
  size_t next = 0;        // first byte after its terminator
  bool terminated = false;
};

// A line ends at LF; a CR right before that LF belongs to the terminator.
std::vector<Line> SplitLines(std::string_view text);

// Blanks and tabs at both ends, and a stray CR at the end, removed.
std::string_view Trim(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);

// The section name of a "[name]" line, trimmed; nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line);

struct KeyLine {
  std::string_view key;    // trimmed
  std::string_view value;  // trimmed, quotes kept
  size_t valueBegin = 0;   // offset of the value in the line
};
// A "key=value" line that is not a comment; nothing for other lines.
std::optional<KeyLine> ParseKeyLine(std::string_view line);

// A value wholly in double quotes without them.
std::string_view Unquote(std::string_view value);

struct Location {
  bool sectionFound = false;
  size_t insertAfter = 0;         // the section's last entry line, or its header
  std::optional<size_t> keyLine;  // index of the first matching key line
  std::string_view value;         // its value, trimmed, quotes kept
  size_t valueBegin = 0;          // offset of the value in the key line
};

// The first section named `section` and the first key named `key` in it.
Location Find(std::string_view text, const std::vector<Line>& lines, std::string_view section,
              std::string_view key);

inline std::string_view LineText(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.contentEnd - line.begin);
}

}  // namespace flashdesk::ini
