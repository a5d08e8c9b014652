/*
 * Turns one parsed log line into column and value pairs for the plant database. AttemptRow walks
 * the table of AttemptColumns in its order, looks each field up in the line, has Value convert it
 * by the column's kind and has Clip shorten a text where the column has a width. Fields of the
 * line with no entry in the table are left out. A field whose type does not match its kind is not
 * refused: it goes on as text, or as a default value when it is null.
 */
#include "production/attempt_row.h"

namespace flashdesk {

const std::vector<AttemptColumn>& AttemptColumns() {
  // A width left out is 0, which AttemptRow takes as no limit.
  static const std::vector<AttemptColumn> columns = {
      {"id", "attempt_id", ColumnKind::Text, 64},
      {"station", "station", ColumnKind::Text, 255},
      {"host", "host", ColumnKind::Text, 255},
      {"time", "started_at", ColumnKind::Text, 32},
      {"port", "port", ColumnKind::Text, 255},
      {"board", "board", ColumnKind::Integer},
      {"attempt", "attempt", ColumnKind::Integer},
      {"result", "result", ColumnKind::Text, 16},
      {"ok", "ok", ColumnKind::Truth},
      {"exit", "exit_status", ColumnKind::Integer},
      {"deviceId", "device_id", ColumnKind::Integer},
      {"version", "version", ColumnKind::Text, 64},
      {"flashSize", "flash_size", ColumnKind::Integer},
      {"deviceName", "device_name", ColumnKind::Text, 255},
      {"image", "image", ColumnKind::Text, 1024},
      {"sha256", "sha256", ColumnKind::Text, 64},
      {"product", "product", ColumnKind::Text, 64},
      {"serial", "serial", ColumnKind::Text, 64},
      {"serialSpent", "serial_spent", ColumnKind::Truth},
      {"serialKept", "serial_kept", ColumnKind::Truth},
      {"steps", "steps", ColumnKind::Words, 255},
      {"seconds", "seconds", ColumnKind::Real},
      {"outcome", "outcome", ColumnKind::Text, 255},
      {"failure", "failure", ColumnKind::Text, 2000},
  };
  return columns;
}

namespace {

// At most `width` characters of UTF-8, cut where a character ends.
std::string Clip(std::string text, size_t width) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut always falls
    // before a first byte: "Größe" with width 3 is cut at byte 4 and leaves "Grö".
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters++ == width) {
      text.resize(i);
      break;
    }
  }
  return text;
}

plant::DbValue Value(const nlohmann::json& field, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      if (field.is_number_integer()) return field.get<int64_t>();
      break;
    case ColumnKind::Real:
      if (field.is_number()) return field.get<double>();
      break;
    case ColumnKind::Truth:
      if (field.is_boolean()) return int64_t{field.get<bool>() ? 1 : 0};
      break;
    case ColumnKind::Words:
      if (field.is_array()) {
        std::string words;
        for (const auto& word : field) {
          // Entries that are not texts are skipped; an empty array gives an empty text, not a
          // null.
          if (!word.is_string()) continue;
          words += (words.empty() ? "" : " ") + word.get<std::string>();
        }
        return words;
      }
      break;
    case ColumnKind::Text:
      break;
  }
  // Reached by text columns and by fields that failed their kind's check above: "7" in an integer
  // column stays a text.
  if (field.is_string()) return field.get<std::string>();
  if (field.is_null()) return {};
  return field.dump();  // a number in a text column: its digits
}

}  // namespace

std::vector<std::pair<std::string, plant::DbValue>> AttemptRow(const nlohmann::json& line) {
  std::vector<std::pair<std::string, plant::DbValue>> row;
  for (const AttemptColumn& column : AttemptColumns()) {
    const auto field = line.find(column.field);
    // A missing field gives no pair at all, while a null one still gets its column.
    if (field == line.end()) continue;
    plant::DbValue value = Value(*field, column.kind);
    if (auto* text = std::get_if<std::string>(&value); text && column.width > 0) {
      *text = Clip(std::move(*text), column.width);
    }
    row.emplace_back(column.column, std::move(value));
  }
  return row;
}

}  // namespace flashdesk
