// The plant's database through ODBC (unixODBC on Linux, the system's odbc32
// on Windows): one connection, its transactions, statements with bound
// parameters and rows read as texts, and the driver's diagnostics. Every
// text this offers has the connection's secrets replaced (a driver may
// quote its connection string); nothing here prints or logs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plant/connection_string.h"

namespace flashdesk::plant {

// A statement's parameter: SQL NULL, an integer, a real number or a text.
using DbValue = std::variant<std::monostate, int64_t, double, std::string>;
// A row read back: each column as its text, nothing for NULL.
using DbRow = std::vector<std::optional<std::string>>;

// How an operation failed, as the driver said it.
struct DbFailure {
  std::string sqlState;  // five characters ("08001", "42501"), empty when the driver gave none
  std::string text;      // the driver's message(s), secrets masked
  // The link to the server failed or was never made (SQLSTATE class 08, or
  // a statement on a connection that is gone): the next call reconnects.
  bool ConnectionLost() const;
  // The database refused the statement for what it is: a missing table or
  // column, missing rights, a syntax error (SQLSTATE class 42).
  bool Refused() const { return sqlState.rfind("42", 0) == 0; }
  // A unique key or another constraint refused the row (class 23).
  bool ConstraintViolated() const { return sqlState.rfind("23", 0) == 0; }
  std::string Describe() const;  // "TEXT (SQLSTATE 42P01)"
};

struct DbResult {
  bool ok = false;
  DbFailure failure;          // when not ok
  std::vector<DbRow> rows;    // of a query
  int64_t affectedRows = -1;  // of an UPDATE, INSERT or DELETE, where the driver counts them
};

class OdbcConnection {
 public:
  // Connects with autocommit off: every change waits for Commit. Seconds
  // to wait for the server at connect and for each statement.
  static constexpr int kLoginTimeoutSeconds = 5;
  static constexpr int kStatementTimeoutSeconds = 30;

  explicit OdbcConnection(ConnectionString connection);
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  const ConnectionString& Connection() const { return connection_; }

  // Connects when not connected. False, with the reason, when it cannot.
  bool Connect(DbFailure& failure);
  bool Connected() const;
  // Drops the connection (an open transaction is rolled back by the
  // server); the next Connect makes a new one.
  void Disconnect();

  // Runs one statement with `parameters` bound in order to its `?` marks,
  // inside the open transaction. A failure that lost the connection drops
  // it, so the next call connects anew.
  DbResult Execute(const std::string& sql, const std::vector<DbValue>& parameters = {});
  DbResult Commit();
  DbResult Rollback();

 private:
  struct Handles;  // the environment, connection and statement handles
  ConnectionString connection_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace flashdesk::plant
