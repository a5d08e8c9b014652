// The ODBC driver manager's functions the connections call, in one table:
// on Linux unixODBC's libodbc.so.2 is bound at the first connection rather
// than linked, so that the tool's other commands do not load it (and its
// libltdl) at every start; on Windows the table holds the system's odbc32
// functions the program links.
#pragma once

#ifdef _WIN32
#include <windows.h>  // sql.h needs the Windows types first
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace flashdesk::plant {

#define FLASHDESK_ODBC_FUNCTIONS(X) \
  X(SQLAllocHandle)                 \
  X(SQLBindParameter)               \
  X(SQLDisconnect)                  \
  X(SQLDriverConnect)               \
  X(SQLEndTran)                     \
  X(SQLExecDirect)                  \
  X(SQLFetch)                       \
  X(SQLFreeHandle)                  \
  X(SQLGetConnectAttr)              \
  X(SQLGetData)                     \
  X(SQLGetDiagRec)                  \
  X(SQLNumResultCols)               \
  X(SQLRowCount)                    \
  X(SQLSetConnectAttr)              \
  X(SQLSetEnvAttr)                  \
  X(SQLSetStmtAttr)

struct OdbcFunctions {
#define FLASHDESK_ODBC_SLOT(name) decltype(&::name) name = nullptr;
  FLASHDESK_ODBC_FUNCTIONS(FLASHDESK_ODBC_SLOT)
#undef FLASHDESK_ODBC_SLOT
};

// The driver manager's functions, bound on the first call of the run; null
// when they cannot be, with `problem` saying why in a connection's words
// ("the ODBC library libodbc.so.2 could not be loaded: ...").
const OdbcFunctions* Odbc(std::string& problem);

}  // namespace flashdesk::plant
