#include "production/attempt_row.h"

namespace flashdesk::production {

const std::vector<AttemptColumn>& AttemptColumns() {
  static const std::vector<AttemptColumn> columns = {
      {"id", "attempt_id", ColumnKind::Text},
      {"station", "station", ColumnKind::Text},
      {"host", "host", ColumnKind::Text},
      {"time", "started_at", ColumnKind::Text},
      {"port", "port", ColumnKind::Text},
      {"board", "board", ColumnKind::Integer},
      {"attempt", "attempt", ColumnKind::Integer},
      {"result", "result", ColumnKind::Text},
      {"ok", "ok", ColumnKind::Truth},
      {"exit", "exit_status", ColumnKind::Integer},
      {"deviceId", "device_id", ColumnKind::Integer},
      {"version", "version", ColumnKind::Text},
      {"flashSize", "flash_size", ColumnKind::Integer},
      {"deviceName", "device_name", ColumnKind::Text},
      {"image", "image", ColumnKind::Text},
      {"sha256", "sha256", ColumnKind::Text},
      {"product", "product", ColumnKind::Text},
      {"serial", "serial", ColumnKind::Text},
      {"serialSpent", "serial_spent", ColumnKind::Truth},
      {"serialKept", "serial_kept", ColumnKind::Truth},
      {"steps", "steps", ColumnKind::Words},
      {"seconds", "seconds", ColumnKind::Real},
      {"outcome", "outcome", ColumnKind::Text},
      {"failure", "failure", ColumnKind::Text},
  };
  return columns;
}

namespace {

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
          if (!word.is_string()) continue;
          words += (words.empty() ? "" : " ") + word.get<std::string>();
        }
        return words;
      }
      break;
    case ColumnKind::Text:
      break;
  }
  if (field.is_string()) return field.get<std::string>();
  if (field.is_null()) return {};
  return field.dump();  // a number in a text column: its digits
}

}  // namespace

std::vector<std::pair<std::string, plant::DbValue>> AttemptRow(const nlohmann::json& line) {
  std::vector<std::pair<std::string, plant::DbValue>> row;
  for (const AttemptColumn& column : AttemptColumns()) {
    const auto field = line.find(column.field);
    if (field == line.end()) continue;
    row.emplace_back(column.column, Value(*field, column.kind));
  }
  return row;
}

}  // namespace flashdesk::production
