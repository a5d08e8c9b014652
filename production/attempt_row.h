// A production log line as a row of the plant database's flashdesk_attempt
// table: which field of the line goes to which column, in one table, so the
// rows are the log's lines and nothing else.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "plant/odbc.h"

namespace flashdesk {

enum class ColumnKind { Text, Integer, Real, Truth, Words };

struct AttemptColumn {
  const char* field;   // the log line's key
  const char* column;  // flashdesk_attempt's column
  ColumnKind kind;     // Truth: 1 or 0; Words: a list of texts joined by blanks
  size_t width = 0;    // a text column's characters (VARCHAR(width)); longer texts are cut
};

const std::vector<AttemptColumn>& AttemptColumns();

// The row for one log line: every column whose field the line has (a field
// it lacks stays NULL in the database). A text longer than its column is
// cut at a character's end, so that no row is refused for its length and
// the rows after it wait for nothing.
std::vector<std::pair<std::string, plant::DbValue>> AttemptRow(const nlohmann::json& line);

}  // namespace flashdesk
