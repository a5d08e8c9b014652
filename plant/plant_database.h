// The plant's database as the stations and the `database` command use it:
// its schema (sql/plant-schema.sql, built into the program), the counter
// row of each product and its list of values, and the rows of the boards'
// attempts. One connection, used by one thread at a time; every statement
// that changes something is committed before the call returns true.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plant/odbc.h"

namespace flashdesk::plant {

// The version of sql/plant-schema.sql, kept in flashdesk_schema.
inline constexpr int kSchemaVersion = 1;

// The schema file's text and its statements (comments left out).
std::string_view SchemaSql();
std::vector<std::string> SqlStatements(std::string_view script);

// A product's counter row: where its serial numbers come from.
struct CounterRow {
  std::string product;
  int64_t next = 0;        // next number, or a list's next position
  std::string source;      // "counter" or "list"
  int64_t listValues = 0;  // for a list: its values, and those not given yet
  int64_t listLeft = 0;
};

inline constexpr const char* kCounterSource = "counter";
inline constexpr const char* kListSource = "list";

struct SerialTaken {
  enum class Kind { Taken, UsedUp, Failed };
  Kind kind = Kind::Failed;
  int64_t number = 0;  // the counter's number, or the list value's position
  std::string value;   // a list's value
  std::string why;     // UsedUp or Failed: the reason, in words
  DbFailure failure;   // Failed: what the driver said
};

class PlantDatabase {
 public:
  explicit PlantDatabase(ConnectionString connection);

  const ConnectionString& Connection() const { return connection_.Connection(); }
  bool Connect(DbFailure& failure);

  // Creates the tables that are missing and the schema's version row.
  bool CreateSchema(DbFailure& failure);
  // Adds the product's counter row, starting at `first`, unless there is
  // one: true in `created` when it made it.
  bool AddCounter(const std::string& product, int64_t first, bool& created, DbFailure& failure);
  // Adds the product's counter row with source 'list' and `values` as its
  // list, unless the product has a row already.
  bool AddList(const std::string& product, const std::vector<std::string>& values, bool& created,
               DbFailure& failure);

  // The schema's version (0 when the table holds no row).
  std::optional<int> SchemaVersion(DbFailure& failure);
  std::optional<std::vector<CounterRow>> Counters(DbFailure& failure);
  std::optional<CounterRow> Counter(const std::string& product, DbFailure& failure);
  // A list product's values not given yet, in the order they will be.
  std::optional<std::vector<std::string>> ListLeft(const std::string& product, DbFailure& failure);

  // What a station must be allowed before it touches a board: adding
  // attempt rows and, when it takes its numbers here, taking those of
  // `product` (from its list: marking values used). Tried with statements
  // that are rolled back. Empty text when all are allowed, else why not.
  std::string CheckStationRights(const std::string& product, bool numbers, bool list);

  // Takes the product's next number (a counter no greater than `last`) or
  // the next value of its list, in one transaction committed before this
  // returns: the number is the station's and nobody else's. `usedBy` marks
  // a list value with who took it.
  SerialTaken Take(const std::string& product, int64_t last, const std::string& usedBy);

  // Adds one attempt row: the columns named (the names are the caller's
  // own constants) with their values. A row whose attempt_id is there
  // already counts as added: it was sent before and its answer was lost.
  bool AddAttempt(const std::vector<std::pair<std::string, DbValue>>& columns, DbFailure& failure);

 private:
  SerialTaken TakeNumber(const std::string& product, int64_t last);
  SerialTaken TakeListValue(const std::string& product, const std::string& usedBy);
  SerialTaken Failed(const DbResult& result, const char* what);

  std::mutex mutex_;
  OdbcConnection connection_;
};

}  // namespace flashdesk::plant
