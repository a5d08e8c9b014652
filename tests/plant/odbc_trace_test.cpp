// What the ODBC driver manager is asked, in order, as its own trace shows
// it: an odbcinst.ini in a temporary folder of the test's own turns tracing
// on. The test runs in a process of its own, since unixODBC reads its
// settings once a process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plant/odbc.h"
#include "tests/plant/plant_rig.h"

namespace flashdesk::plant {
namespace {

using testing::PlantServer;
using testing::TempFolder;

// A statement on a connection the server dropped is freed before the
// connection: dropping the connection frees its statements, and a handle
// freed again afterwards may by then be another thread's new statement.
TEST(OdbcTrace, ALostConnectionsStatementIsFreedBeforeIt) {
  const auto server = PlantServer();
  if (server.is_null()) GTEST_SKIP() << "no PostgreSQL server (FLASHDESK_PLANT_SERVER)";
  TempFolder folder;
  const std::string trace = folder.File("trace.log");
  folder.Write("odbcinst.ini", "[ODBC]\nTrace=Yes\nTraceFile=" + trace +
                                   "\n\n[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n");
  ::setenv("ODBCSYSINI", folder.Path().c_str(), 1);
  OdbcConnection station{ConnectionString(server["station"].get<std::string>())};
  const DbResult pid = station.Execute("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid.ok && !pid.rows.empty()) << pid.failure.Describe();
  OdbcConnection admin{ConnectionString(server["admin"].get<std::string>())};
  const DbResult ended = admin.Execute("SELECT pg_terminate_backend(" + *pid.rows[0][0] + ")");
  ASSERT_TRUE(ended.ok) << ended.failure.Describe();
  const DbResult lost = station.Execute("SELECT 1");
  ASSERT_FALSE(lost.ok);
  EXPECT_TRUE(lost.failure.ConnectionLost()) << lost.failure.Describe();
  const std::string text = TempFolder::Read(trace);
  // The station's is the last disconnection: the administrator's is still open.
  const size_t disconnected = text.rfind("SQLDisconnect.c");
  ASSERT_NE(disconnected, std::string::npos) << text;
  const std::string after = text.substr(disconnected);
  EXPECT_EQ(after.find("Handle Type = 3"), std::string::npos) << after;
  EXPECT_EQ(after.find("SQL_INVALID_HANDLE"), std::string::npos) << after;
}

}  // namespace
}  // namespace flashdesk::plant
