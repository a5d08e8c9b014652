/*
 * Cuts INI text into lines by offset and finds a key in them without copying: names and values
 * come back as views into the caller's text, which must outlive them. SplitLines runs first; Find
 * then walks its lines, testing a line for a section header before it tries it as a key. The
 * offsets belong to that one text, so a changed text has to be split again.
 */
#include "settings/ini_text.h"

#include <cstring>

namespace flashdesk::ini {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char kCommentMark = ';';

}  // namespace

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t lf = text.find('\n', begin);
    Line line;
    line.begin = begin;
    line.terminated = lf != std::string_view::npos;
    const size_t end = line.terminated ? lf : text.size();
    // For "a=1\r\n" the LF is at 4 and the CR at 3, so contentEnd is 3 and next is 5. Testing end
    // > begin first keeps an LF at offset 0 from indexing before the text.
    line.contentEnd = (line.terminated && end > begin && text[end - 1] == '\r') ? end - 1 : end;
    line.next = line.terminated ? lf + 1 : text.size();
    lines.push_back(line);
    begin = line.next;
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view text = Trim(line);
  if (text.empty() || text.front() != '[') return std::nullopt;
  text.remove_prefix(1);
  // Without a closing bracket the rest of the line is the name; text after a bracket is ignored.
  const size_t close = text.find(']');
  return Trim(close == std::string_view::npos ? text : text.substr(0, close));
}

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() == kCommentMark || text.front() == '[') return std::nullopt;
  // Searched in the untrimmed line so that valueBegin counts from the line's own start: "  a = 1"
  // gives 6.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  KeyLine key;
  key.key = Trim(line.substr(0, equals));
  size_t valueBegin = equals + 1;
  while (valueBegin < line.size() && IsBlank(line[valueBegin])) ++valueBegin;
  key.valueBegin = valueBegin;
  key.value = Trim(line.substr(valueBegin));
  return key;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

Location Find(std::string_view text, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
  Location where;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = LineText(text, lines[i]);
    if (const auto name = SectionName(line)) {
      if (where.sectionFound) break;  // the first matching section ends here
      if (EqualNoCase(*name, section)) {
        where.sectionFound = true;
        where.insertAfter = i;
      }
      continue;
    }
    if (!where.sectionFound) continue;
    const std::string_view trimmed = Trim(line);
    // Blank lines and comments leave insertAfter alone, so it stays on the last entry and not on
    // the gap before the next section. A line without '=' still moves it.
    if (trimmed.empty() || trimmed.front() == kCommentMark) continue;
    where.insertAfter = i;
    const auto entry = ParseKeyLine(line);
    if (entry && EqualNoCase(entry->key, key)) {
      where.keyLine = i;
      where.value = entry->value;
      where.valueBegin = entry->valueBegin;
      break;
    }
  }
  return where;
}

}  // namespace flashdesk::ini
