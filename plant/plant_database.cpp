// Every statement here is one that PostgreSQL and SQLite (through their
// ODBC drivers) run alike: a number is taken with an UPDATE of its row and
// a SELECT of it in the same transaction (no UPDATE ... RETURNING, which
// SQLite's driver answers with no rows), and "if missing" is INSERT ...
// SELECT ... WHERE NOT EXISTS.
#include "plant/plant_database.h"

namespace flashdesk::plant {
namespace {

// Rolls back on every path that did not commit.
class Transaction {
 public:
  explicit Transaction(OdbcConnection& connection) : connection_(connection) {}
  // Leaving a method early, whether by a return or by an exception, undoes its statements here.
  // Methods that only read rely on this too: they end their transaction without ever committing.
  ~Transaction() {
    if (!done_) connection_.Rollback();
  }
  DbResult Commit() {
    // Set before the commit runs, so when the commit fails the destructor adds no rollback of its
    // own; the caller learns of it from the returned result.
    done_ = true;
    return connection_.Commit();
  }
  void Rollback() {
    done_ = true;
    connection_.Rollback();
  }

 private:
  OdbcConnection& connection_;
  bool done_ = false;
};

// Accepts a column only when the whole text is a number. "42" gives 42, while "42.0" stops stoll
// after 2 of 4 characters and gives nothing. NULL, empty text, letters and values beyond 64 bits
// also give nothing, the last two through the exceptions stoll throws.
std::optional<int64_t> Integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    const long long value = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The one column of a one-row query as a number.
std::optional<int64_t> SingleInteger(const DbResult& result) {
  if (result.rows.size() != 1 || result.rows[0].empty()) return std::nullopt;
  return Integer(result.rows[0][0]);
}

}  // namespace

// Splits on semicolons that stand outside single quotes. A doubled quote inside a literal flips
// the flag twice, so the literal stays open after it. Only single quotes shield a semicolon or a
// comment mark, so a script with a semicolon in a function body or a double-quoted name would be
// cut there.
std::vector<std::string> SqlStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (!quoted && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') ++i;
      // The loop above stops on the line end and the for loop then steps over it, so it is put
      // back here; without it the words on either side of a comment could run together.
      current += '\n';
      continue;
    }
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == ';') {
      if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  // The last statement may lack its semicolon. Blank pieces are dropped here and above, so the
  // trimming below always finds a character to keep.
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
  for (std::string& statement : statements) {
    statement.erase(0, statement.find_first_not_of(" \t\r\n"));
    statement.erase(statement.find_last_not_of(" \t\r\n") + 1);
  }
  return statements;
}

PlantDatabase::PlantDatabase(ConnectionString connection) : connection_(std::move(connection)) {}

bool PlantDatabase::Connect(DbFailure& failure) {
  std::lock_guard lock(mutex_);
  return connection_.Connect(failure);
}

bool PlantDatabase::CreateSchema(DbFailure& failure) {
  std::lock_guard lock(mutex_);
  // Declared after the lock, so it is destroyed first: the rollback is done before another thread
  // can use the connection. The other methods keep the same order.
  Transaction transaction(connection_);
  // All statements share one transaction, so a failure midway returns early and takes back the
  // tables made before it.
  for (const std::string& statement : SqlStatements(SchemaSql())) {
    const DbResult result = connection_.Execute(statement);
    if (!result.ok) {
      failure = result.failure;
      return false;
    }
  }
  const DbResult committed = transaction.Commit();
  if (!committed.ok) failure = committed.failure;
  return committed.ok;
}

bool PlantDatabase::AddCounter(const std::string& product, int64_t first, bool& created,
                               DbFailure& failure) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  const DbResult added = connection_.Execute(
      "INSERT INTO flashdesk_counter (product, next_serial, source) SELECT ?, ?, 'counter' "
      "WHERE NOT EXISTS (SELECT 1 FROM flashdesk_counter WHERE product = ?)",
      {product, first, product});
  if (!added.ok) {
    failure = added.failure;
    return false;
  }
  const DbResult committed = transaction.Commit();
  if (!committed.ok) {
    failure = committed.failure;
    return false;
  }
  // An existing row makes the INSERT add nothing, which is success with `created` false. It is set
  // only after the commit, so true means the row is stored.
  created = added.affectedRows > 0;
  return true;
}

bool PlantDatabase::AddList(const std::string& product, const std::vector<std::string>& values,
                            bool& created, DbFailure& failure) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  const DbResult added = connection_.Execute(
      "INSERT INTO flashdesk_counter (product, next_serial, source) SELECT ?, 1, 'list' "
      "WHERE NOT EXISTS (SELECT 1 FROM flashdesk_counter WHERE product = ?)",
      {product, product});
  if (!added.ok) {
    failure = added.failure;
    return false;
  }
  created = added.affectedRows > 0;
  // Returning here rolls back, which loses nothing because the INSERT added no row.
  if (!created) return true;  // the product is there: its list is left as it is
  int64_t position = 0;
  for (const std::string& value : values) {
    const DbResult row = connection_.Execute(
        "INSERT INTO flashdesk_serial_list (product, position, value) VALUES (?, ?, ?)",
        {product, ++position, value});
    if (!row.ok) {
      failure = row.failure;
      return false;
    }
  }
  const DbResult committed = transaction.Commit();
  if (!committed.ok) failure = committed.failure;
  return committed.ok;
}

std::optional<int> PlantDatabase::SchemaVersion(DbFailure& failure) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  const DbResult result = connection_.Execute("SELECT MAX(version) FROM flashdesk_schema");
  if (!result.ok) {
    failure = result.failure;
    return std::nullopt;
  }
  // MAX over an empty table still answers one row, holding NULL; SingleInteger turns that into
  // nothing, and it becomes version 0.
  return static_cast<int>(SingleInteger(result).value_or(0));
}

std::optional<std::vector<CounterRow>> PlantDatabase::Counters(DbFailure& failure) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  // next_serial of a list is the position given next, so what is left starts at that position.
  // With 5 values and next_serial 3, positions 3, 4 and 5 remain: listValues is 5 and listLeft is
  // 3.
  const DbResult result = connection_.Execute(
      "SELECT c.product, c.next_serial, c.source, "
      "(SELECT COUNT(*) FROM flashdesk_serial_list l WHERE l.product = c.product), "
      "(SELECT COUNT(*) FROM flashdesk_serial_list l WHERE l.product = c.product "
      "AND l.position >= c.next_serial) "
      "FROM flashdesk_counter c ORDER BY c.product");
  if (!result.ok) {
    failure = result.failure;
    return std::nullopt;
  }
  std::vector<CounterRow> counters;
  for (const DbRow& row : result.rows) {
    if (row.size() < 5) continue;
    CounterRow counter;
    counter.product = row[0].value_or("");
    counter.next = Integer(row[1]).value_or(0);
    counter.source = row[2].value_or(kCounterSource);
    counter.listValues = Integer(row[3]).value_or(0);
    counter.listLeft = Integer(row[4]).value_or(0);
    counters.push_back(std::move(counter));
  }
  return counters;
}

std::optional<CounterRow> PlantDatabase::Counter(const std::string& product, DbFailure& failure) {
  // Counters takes the mutex itself, and a std::mutex cannot be locked twice by one thread, so
  // this method must not hold it.
  auto counters = Counters(failure);
  if (!counters) return std::nullopt;
  for (CounterRow& counter : *counters) {
    if (counter.product == product) return std::move(counter);
  }
  // An absent product and a failed query both return nothing; the cleared failure is what tells
  // the caller that the query worked.
  failure = {};
  return std::nullopt;
}

std::optional<std::vector<std::string>> PlantDatabase::ListLeft(const std::string& product,
                                                                DbFailure& failure) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  // A product without a counter row, or with a list that is used up, gives an empty vector;
  // nothing is returned only when the query fails.
  const DbResult result = connection_.Execute(
      "SELECT l.value FROM flashdesk_serial_list l, flashdesk_counter c WHERE l.product = ? "
      "AND c.product = l.product AND l.position >= c.next_serial ORDER BY l.position",
      {product});
  if (!result.ok) {
    failure = result.failure;
    return std::nullopt;
  }
  std::vector<std::string> values;
  for (const DbRow& row : result.rows) values.push_back(row.empty() ? "" : row[0].value_or(""));
  return values;
}

// Runs the kinds of statement a station will need and never commits, so the transaction's
// destructor takes back whatever they did. The first refusal ends the check: PostgreSQL rejects
// further statements in a transaction after an error, so later probes would say nothing about
// their own rights.
std::string PlantDatabase::CheckStationRights(const std::string& product, bool numbers, bool list) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  struct Probe {
    const char* what;
    std::string sql;
    std::vector<DbValue> parameters;
  };
  std::vector<Probe> probes = {
      {"add attempt rows (INSERT, and SELECT of attempt_id, on flashdesk_attempt)",
       "INSERT INTO flashdesk_attempt (attempt_id, station, host, started_at, port, board, "
       "attempt, result, ok, exit_status) SELECT 'rights-check', '', '', '', '', 0, 0, '', 0, 0 "
       "WHERE NOT EXISTS (SELECT 1 FROM flashdesk_attempt WHERE attempt_id = 'rights-check')",
       {}},
  };
  if (numbers) {
    probes.push_back({"take serial numbers (UPDATE on flashdesk_counter)",
                      "UPDATE flashdesk_counter SET next_serial = next_serial WHERE product = ?",
                      {product}});
  }
  if (numbers && list) {
    probes.push_back({"mark list values used (UPDATE on flashdesk_serial_list)",
                      "UPDATE flashdesk_serial_list SET used_by = used_by WHERE product = ? "
                      "AND position = -1",
                      {product}});
  }
  for (const Probe& probe : probes) {
    const DbResult result = connection_.Execute(probe.sql, probe.parameters);
    if (!result.ok) {
      return std::string("this database role may not ") + probe.what + ": " +
             result.failure.Describe();
    }
  }
  return "";
}

SerialTaken PlantDatabase::Failed(const DbResult& result, const char* what) {
  // Whatever failed, the next try starts on a new connection: a link the
  // driver did not see go is not used again.
  connection_.Disconnect();
  SerialTaken taken;
  taken.kind = SerialTaken::Kind::Failed;
  taken.failure = result.failure;
  taken.why = std::string(what) + ": " + result.failure.Describe();
  return taken;
}

// Holds the mutex for the whole take; TakeNumber and TakeListValue rely on that and do not lock.
// `last` limits counters only, and `usedBy` is stored for list values only.
SerialTaken PlantDatabase::Take(const std::string& product, int64_t last,
                                const std::string& usedBy) {
  std::lock_guard lock(mutex_);
  DbFailure failure;
  if (!connection_.Connect(failure)) {
    DbResult result;
    result.failure = failure;
    return Failed(result, "cannot reach the plant database");
  }
  // Which kind of row it is decides the statements; a row cannot change
  // kind under a running station (only `database init` makes rows).
  const DbResult kind =
      connection_.Execute("SELECT source FROM flashdesk_counter WHERE product = ?", {product});
  // Ends the transaction that the SELECT began, so the take below starts its own.
  connection_.Rollback();
  if (!kind.ok) return Failed(kind, "cannot read the counter row");
  if (kind.rows.empty()) {
    SerialTaken taken;
    // The kind keeps its default, Failed, but with an empty `failure`, since the driver reported
    // no error. The connection is kept for the same reason.
    taken.why = "the plant database has no counter row for product " + product;
    return taken;
  }
  const bool list = !kind.rows[0].empty() && kind.rows[0][0].value_or("") == kListSource;
  return list ? TakeListValue(product, usedBy) : TakeNumber(product, last);
}

// The UPDATE comes first because it locks the row until the transaction ends, so no other station
// can advance the counter before the SELECT reads it. With next_serial 41 and `last` 99, the row
// becomes 42, the SELECT reads 42 and the number taken is 41.
SerialTaken PlantDatabase::TakeNumber(const std::string& product, int64_t last) {
  Transaction transaction(connection_);
  const DbResult advanced = connection_.Execute(
      "UPDATE flashdesk_counter SET next_serial = next_serial + 1 "
      "WHERE product = ? AND source = 'counter' AND next_serial <= ?",
      {product, last});
  if (!advanced.ok) return Failed(advanced, "cannot take a serial number");
  const DbResult read =
      connection_.Execute("SELECT next_serial FROM flashdesk_counter WHERE product = ?", {product});
  if (!read.ok) return Failed(read, "cannot read the serial counter");
  const auto next = SingleInteger(read);
  SerialTaken taken;
  if (!next) {
    taken.why = "the plant database has no counter row for product " + product;
    return taken;
  }
  // With next_serial 100 and `last` 99 the UPDATE matches no row, so the SELECT reads the
  // untouched 100 for the message. The counter can therefore not run past `last` + 1 here.
  if (advanced.affectedRows != 1) {
    taken.kind = SerialTaken::Kind::UsedUp;
    taken.why = "the serial numbers of product " + product + " are used up: the next would be " +
                std::to_string(*next) + ", the last is " + std::to_string(last);
    return taken;
  }
  const DbResult committed = transaction.Commit();
  // A number is handed out only after a commit known to have worked. If the server did commit but
  // its answer was lost, that number is skipped, not given twice.
  if (!committed.ok) return Failed(committed, "cannot commit the serial number taken");
  taken.kind = SerialTaken::Kind::Taken;
  taken.number = *next - 1;
  return taken;
}

SerialTaken PlantDatabase::TakeListValue(const std::string& product, const std::string& usedBy) {
  Transaction transaction(connection_);
  const DbResult advanced = connection_.Execute(
      "UPDATE flashdesk_counter SET next_serial = next_serial + 1 "
      "WHERE product = ? AND source = 'list'",
      {product});
  if (!advanced.ok) return Failed(advanced, "cannot take a list value");
  const DbResult read =
      connection_.Execute("SELECT next_serial FROM flashdesk_counter WHERE product = ?", {product});
  if (!read.ok) return Failed(read, "cannot read the list's position");
  const auto next = SingleInteger(read);
  SerialTaken taken;
  // A missing row and a row whose source is not 'list' both end here, as Failed.
  if (!next || advanced.affectedRows != 1) {
    taken.why = "the plant database has no list for product " + product;
    return taken;
  }
  // The row already points one past the position being taken: in a list of 3 values, next_serial 3
  // has become 4 and position 3 is given.
  const int64_t position = *next - 1;
  const DbResult value = connection_.Execute(
      "SELECT value FROM flashdesk_serial_list WHERE product = ? AND position = ?",
      {product, position});
  if (!value.ok) return Failed(value, "cannot read the list value");
  if (value.rows.empty() || value.rows[0].empty() || !value.rows[0][0]) {
    // The early return rolls the advance back. For a list of 3, next_serial goes from 4 to 5,
    // position 4 has no row, the message counts 3 values, and next_serial is 4 again, so later
    // tries get the same answer.
    taken.kind = SerialTaken::Kind::UsedUp;
    taken.why = "the list of product " + product + " is used up: its " +
                std::to_string(position - 1) + " values are all given";
    return taken;
  }
  // Same transaction as the advance, so a value is never recorded as used without the position
  // having moved on.
  const DbResult marked = connection_.Execute(
      "UPDATE flashdesk_serial_list SET used_by = ? WHERE product = ? AND position = ?",
      {usedBy, product, position});
  if (!marked.ok) return Failed(marked, "cannot mark the list value used");
  const DbResult committed = transaction.Commit();
  if (!committed.ok) return Failed(committed, "cannot commit the list value taken");
  taken.kind = SerialTaken::Kind::Taken;
  taken.number = position;
  taken.value = *value.rows[0][0];
  return taken;
}

bool PlantDatabase::AddAttempt(const std::vector<std::pair<std::string, DbValue>>& columns,
                               DbFailure& failure) {
  std::string names, marks;
  std::vector<DbValue> values;
  DbValue id;
  for (const auto& [name, value] : columns) {
    // Column names go into the statement's text and so must be constants of the program; the
    // values are bound. Columns attempt_id and ok give "attempt_id, ok" and "?, ?".
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
    values.push_back(value);
    if (name == "attempt_id") id = value;
  }
  // The id is bound a second time, last, for the marker in WHERE NOT EXISTS. `columns` must
  // therefore include attempt_id, or the test has no id to compare.
  values.push_back(id);
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_);
  // A row whose attempt is there already was sent before, its answer lost.
  const DbResult added = connection_.Execute(
      "INSERT INTO flashdesk_attempt (" + names + ") SELECT " + marks +
          " WHERE NOT EXISTS (SELECT 1 FROM flashdesk_attempt WHERE attempt_id = ?)",
      values);
  if (!added.ok) {
    failure = added.failure;
    connection_.Rollback();
    connection_.Disconnect();  // the next try starts on a new connection
    return false;
  }
  // affectedRows is not looked at: a repeated attempt adds 0 rows and still returns true, so the
  // caller can stop sending it.
  const DbResult committed = transaction.Commit();
  if (!committed.ok) failure = committed.failure;
  return committed.ok;
}

}  // namespace flashdesk::plant
