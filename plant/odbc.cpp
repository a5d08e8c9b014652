// ODBC's C interface held in RAII handles. The narrow (ANSI) functions are
// used on both platforms: the texts are the tool's own UTF-8, and unixODBC
// and odbc32 alike pass them to either kind of driver.
#include "plant/odbc.h"

#include <array>

#include "plant/odbc_functions.h"

namespace flashdesk::plant {
namespace {

// Bytes of a column read per SQLGetData call; longer texts take several.
constexpr size_t kColumnChunk = 512;
// Diagnostic records read after a failure; drivers rarely give more than two.
constexpr SQLSMALLINT kMostDiagnostics = 8;

// The driver manager's functions. Connect binds them before anything else
// calls them, and says why when they cannot be.
const OdbcFunctions& Api() {
  // Odbc returns null when the library could not be bound, and the result is dereferenced
  // unchecked. That holds because Connect tests Odbc first and a Handles object is made only after
  // that test.
  std::string unused;
  return *Odbc(unused);
}

// SQL_SUCCESS_WITH_INFO covers warnings and cut-off texts, so the call still did its work.
// SQL_NO_DATA counts as no success here, so callers that expect it must test for it first.
bool Succeeded(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

// Reads the records the last failed call left on `handle`. Call it before any other ODBC call on
// that handle, which would clear them, and before the handle is freed. The first record gives the
// SQLSTATE; the texts of all records read are joined with "; " and scrubbed of secrets at the end.
DbFailure Diagnose(SQLSMALLINT type, SQLHANDLE handle, const ConnectionString& connection,
                   const char* what) {
  DbFailure failure;
  for (SQLSMALLINT record = 1; record <= kMostDiagnostics; ++record) {
    std::array<SQLCHAR, 6> state{};
    SQLINTEGER native = 0;
    std::array<SQLCHAR, 1024> message{};
    SQLSMALLINT length = 0;
    const SQLRETURN code =
        Api().SQLGetDiagRec(type, handle, record, state.data(), &native, message.data(),
                            static_cast<SQLSMALLINT>(message.size()), &length);
    if (!Succeeded(code)) break;
    if (failure.sqlState.empty()) failure.sqlState = reinterpret_cast<const char*>(state.data());
    std::string text = reinterpret_cast<const char*>(message.data());
    // One line: a driver's message may run over several, indented.
    std::string line;
    // A run of line breaks and tabs becomes one space: in "ERROR:\n\tno table" the line break adds
    // a space, the tab finds that space already there and is skipped, and "ERROR: no table"
    // results.
    for (const char c : text) {
      const bool blank = c == '\n' || c == '\r' || c == '\t';
      if (blank && (line.empty() || line.back() == ' ')) continue;
      line += blank ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text = std::move(line);
    if (!failure.text.empty()) failure.text += "; ";
    failure.text += text;
  }
  if (failure.text.empty())
    failure.text = std::string(what) + " failed, and the driver said nothing";
  failure.text = connection.Scrub(failure.text);
  return failure;
}

// One statement handle, freed on every path.
class Statement {
 public:
  // A constructor cannot return the failure, so it leaves the handle null. Execute tests Get() and
  // reads the reason from the connection, the handle the allocation was asked of.
  explicit Statement(SQLHDBC connection) {
    if (!Succeeded(Api().SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) {
      handle_ = SQL_NULL_HSTMT;
    }
  }
  ~Statement() { Free(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT Get() const { return handle_; }
  // Frees the statement now: before its connection is, which frees every
  // statement still on it, so that no handle is freed twice (a freed
  // handle's address may already be another thread's new statement).
  void Free() {
    if (handle_ != SQL_NULL_HSTMT) Api().SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    // Makes a second Free do nothing, so the destructor is harmless after an explicit call.
    handle_ = SQL_NULL_HSTMT;
  }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// The parameters' bytes and length indicators, alive until the statement ran.
struct BoundParameters {
  // The vectors get their full size here and must not grow later: the driver keeps the addresses
  // of their elements from Bind until SQLExecDirect reads them. `values` is only a reference, so
  // the caller's parameters must live that long too.
  explicit BoundParameters(const std::vector<DbValue>& values)
      : values(values), integers(values.size()), reals(values.size()), indicators(values.size()) {}
  const std::vector<DbValue>& values;
  std::vector<SQLBIGINT> integers;
  std::vector<SQLDOUBLE> reals;
  std::vector<SQLLEN> indicators;
};

// Hands the driver addresses, not values. `i` counts from 0 and ODBC's parameter numbers from 1,
// so values[0] goes to the first `?`.
SQLRETURN Bind(SQLHSTMT statement, BoundParameters& bound, size_t i) {
  const auto number = static_cast<SQLUSMALLINT>(i + 1);
  const DbValue& value = bound.values[i];
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    bound.integers[i] = *integer;
    bound.indicators[i] = 0;
    return Api().SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                  0, &bound.integers[i], 0, &bound.indicators[i]);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    bound.reals[i] = *real;
    bound.indicators[i] = 0;
    return Api().SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0,
                                  0, &bound.reals[i], 0, &bound.indicators[i]);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    // The length is given in bytes rather than as "zero-terminated", so a zero byte inside the
    // text does not end it.
    bound.indicators[i] = static_cast<SQLLEN>(text->size());
    // Drivers may refuse a declared size of 0. An empty text is declared as 1 while its indicator
    // stays 0, which keeps it an empty text and not NULL.
    const SQLULEN size = text->empty() ? 1 : text->size();
    return Api().SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size,
                                  0, const_cast<char*>(text->data()),
                                  static_cast<SQLLEN>(text->size()), &bound.indicators[i]);
  }
  // Only SQL NULL is left at this point. The indicator alone says so, hence the null data pointer.
  bound.indicators[i] = SQL_NULL_DATA;
  return Api().SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                nullptr, 0, &bound.indicators[i]);
}

// One column of the current row as text, read in chunks.
bool ReadColumn(SQLHSTMT statement, SQLUSMALLINT column, std::optional<std::string>& value) {
  std::string text;
  std::array<char, kColumnChunk> chunk{};
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN code =
        Api().SQLGetData(statement, column, SQL_C_CHAR, chunk.data(), chunk.size(), &indicator);
    if (code == SQL_NO_DATA) break;
    if (!Succeeded(code)) return false;
    // NULL leaves `value` empty, while a text of no bytes ends below as an empty string, so the
    // two stay distinct.
    if (indicator == SQL_NULL_DATA) {
      value.reset();
      return true;
    }
    // A chunk that did not hold it all is full but for its terminating zero.
    const size_t room = chunk.size() - 1;
    // The indicator tells how many bytes were left before this call, not how many are in the
    // chunk. A text of 1200 bytes reports 1200, 689 and 178, of which 511, 511 and 178 are taken.
    const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room)
                           ? room
                           : static_cast<size_t>(indicator);
    text.append(chunk.data(), got);
    // Plain success means the rest fitted. With SQL_SUCCESS_WITH_INFO the text was cut, and the
    // next SQLGetData goes on where this one stopped.
    if (code == SQL_SUCCESS) break;
  }
  value = std::move(text);
  return true;
}

}  // namespace

bool DbFailure::ConnectionLost() const { return sqlState.rfind("08", 0) == 0; }

std::string DbFailure::Describe() const {
  return sqlState.empty() ? text : text + " (SQLSTATE " + sqlState + ")";
}

// Taken down in the order ODBC demands: disconnect, then the connection handle, then its
// environment. Each step is guarded, so a half-built object from a failed Connect cleans up only
// what it got.
struct OdbcConnection::Handles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  bool connected = false;

  ~Handles() {
    if (connected) Api().SQLDisconnect(connection);
    if (connection != SQL_NULL_HDBC) Api().SQLFreeHandle(SQL_HANDLE_DBC, connection);
    if (environment != SQL_NULL_HENV) Api().SQLFreeHandle(SQL_HANDLE_ENV, environment);
  }
};

OdbcConnection::OdbcConnection(ConnectionString connection) : connection_(std::move(connection)) {}
// Defined here because unique_ptr needs the complete Handles to delete it, and the header only
// declares that type.
OdbcConnection::~OdbcConnection() = default;

// Tells what the last calls found and does not ask the server: a link that broke since then still
// counts as connected until a call fails.
bool OdbcConnection::Connected() const { return handles_ && handles_->connected; }

void OdbcConnection::Disconnect() { handles_.reset(); }

// Builds everything in a local Handles and moves it to the member only at the end, so a failure on
// the way leaves the object unconnected and frees what was made.
bool OdbcConnection::Connect(DbFailure& failure) {
  if (Connected()) return true;
  std::string problem;
  if (!Odbc(problem)) {
    failure = {"", problem};
    return false;
  }
  auto handles = std::make_unique<Handles>();
  if (!Succeeded(Api().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->environment))) {
    handles->environment = SQL_NULL_HENV;
    failure = {"", "the ODBC driver manager cannot be used (no environment handle)"};
    return false;
  }
  // Must come before the connection handle is allocated, which is refused until the version is
  // set. Version 3 also decides the SQLSTATEs: a missing table is 42S02 rather than S0002, and
  // DbFailure::Refused looks for class 42.
  Api().SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_OV_ODBC3)), 0);
  if (!Succeeded(
          Api().SQLAllocHandle(SQL_HANDLE_DBC, handles->environment, &handles->connection))) {
    handles->connection = SQL_NULL_HDBC;
    failure =
        Diagnose(SQL_HANDLE_ENV, handles->environment, connection_, "allocating a connection");
    return false;
  }
  // Takes effect only when set before connecting.
  Api().SQLSetConnectAttr(
      handles->connection, SQL_ATTR_LOGIN_TIMEOUT,
      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kLoginTimeoutSeconds)), 0);
  std::string text = connection_.Text();
  SQLSMALLINT completedLength = 0;
  const SQLRETURN code = Api().SQLDriverConnect(
      handles->connection, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
      static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &completedLength, SQL_DRIVER_NOPROMPT);
  if (!Succeeded(code)) {
    failure = Diagnose(SQL_HANDLE_DBC, handles->connection, connection_, "connecting");
    return false;
  }
  // Set before autocommit is turned off, so that a refusal there still disconnects in ~Handles.
  handles->connected = true;
  // ODBC starts with autocommit on; each statement would then be final at once and Rollback could
  // undo nothing.
  const SQLRETURN manual = Api().SQLSetConnectAttr(
      handles->connection, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
  if (!Succeeded(manual)) {
    failure = Diagnose(SQL_HANDLE_DBC, handles->connection, connection_, "turning autocommit off");
    return false;
  }
  handles_ = std::move(handles);
  return true;
}

// Connects by itself when needed. After a lost connection that means a new transaction, without
// the uncommitted statements before it, so the caller must repeat the whole change. On failure
// `rows` may hold the rows fetched so far; only `ok` says the result is complete.
DbResult OdbcConnection::Execute(const std::string& sql, const std::vector<DbValue>& parameters) {
  DbResult result;
  if (!Connect(result.failure)) return result;
  Statement statement(handles_->connection);
  if (statement.Get() == SQL_NULL_HSTMT) {
    result.failure = Diagnose(SQL_HANDLE_DBC, handles_->connection, connection_, "a statement");
    Disconnect();
    return result;
  }
  Api().SQLSetStmtAttr(
      statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kStatementTimeoutSeconds)), 0);
  BoundParameters bound(parameters);
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (!Succeeded(Bind(statement.Get(), bound, i))) {
      result.failure = Diagnose(SQL_HANDLE_STMT, statement.Get(), connection_, "binding");
      return result;
    }
  }
  std::string text = sql;
  const SQLRETURN code =
      Api().SQLExecDirect(statement.Get(), reinterpret_cast<SQLCHAR*>(text.data()),
                          static_cast<SQLINTEGER>(text.size()));
  if (code == SQL_NO_DATA) {  // a searched UPDATE or DELETE that met no row
    result.ok = true;
    result.affectedRows = 0;
    return result;
  }
  if (!Succeeded(code)) {
    result.failure = Diagnose(SQL_HANDLE_STMT, statement.Get(), connection_, "the statement");
    SQLUINTEGER dead = SQL_CD_FALSE;
    // Drivers do not all report a broken link with class 08, so the connection is asked as well.
    // `dead` stays false where the driver cannot answer.
    const bool gone = result.failure.ConnectionLost() ||
                      (Succeeded(Api().SQLGetConnectAttr(
                           handles_->connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
                       dead == SQL_CD_TRUE);
    if (gone) {
      // A general state such as HY000 is replaced, so that ConnectionLost also holds for the
      // caller; the driver's text stays.
      if (!result.failure.ConnectionLost()) result.failure.sqlState = "08S01";
      statement.Free();
      Disconnect();
    }
    return result;
  }
  SQLLEN affected = -1;
  if (Succeeded(Api().SQLRowCount(statement.Get(), &affected))) result.affectedRows = affected;
  SQLSMALLINT columns = 0;
  // An UPDATE or INSERT has no result columns, and fetching from it would be an error.
  if (Succeeded(Api().SQLNumResultCols(statement.Get(), &columns)) && columns > 0) {
    for (;;) {
      const SQLRETURN fetched = Api().SQLFetch(statement.Get());
      if (fetched == SQL_NO_DATA) break;
      if (!Succeeded(fetched)) {
        result.failure = Diagnose(SQL_HANDLE_STMT, statement.Get(), connection_, "fetching");
        return result;
      }
      DbRow row(static_cast<size_t>(columns));
      // Columns are read from left to right, the order many drivers require of SQLGetData. ODBC
      // counts them from 1.
      for (SQLSMALLINT c = 0; c < columns; ++c) {
        if (!ReadColumn(statement.Get(), static_cast<SQLUSMALLINT>(c + 1), row[c])) {
          result.failure = Diagnose(SQL_HANDLE_STMT, statement.Get(), connection_, "reading");
          return result;
        }
      }
      result.rows.push_back(std::move(row));
    }
  }
  result.ok = true;
  return result;
}

namespace {

DbResult EndTransaction(SQLHDBC connection, SQLSMALLINT how, const ConnectionString& string) {
  DbResult result;
  if (Succeeded(Api().SQLEndTran(SQL_HANDLE_DBC, connection, how))) {
    result.ok = true;
  } else {
    result.failure = Diagnose(SQL_HANDLE_DBC, connection, string,
                              how == SQL_COMMIT ? "the commit" : "the rollback");
  }
  return result;
}

}  // namespace

DbResult OdbcConnection::Commit() {
  if (!Connected()) {
    DbResult result;
    // No reconnect here: a commit on a new connection would succeed with nothing in it. The state
    // is of class 08, so ConnectionLost holds.
    result.failure = {"08003", "not connected to the database"};
    return result;
  }
  DbResult result = EndTransaction(handles_->connection, SQL_COMMIT, connection_);
  // Whether a failed commit reached the server is not known: the
  // connection is dropped, and the caller takes the change as not made.
  if (!result.ok) Disconnect();
  return result;
}

DbResult OdbcConnection::Rollback() {
  DbResult result;
  if (!Connected()) {
    result.ok = true;  // nothing open: the server rolled back what a lost link left
    return result;
  }
  result = EndTransaction(handles_->connection, SQL_ROLLBACK, connection_);
  // After a failed rollback the transaction may still be open. Dropping the connection keeps its
  // changes out of the next commit.
  if (!result.ok) Disconnect();
  return result;
}

}  // namespace flashdesk::plant
