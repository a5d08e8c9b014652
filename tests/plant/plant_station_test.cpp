// A station's checks of the plant database before any port is opened: each
// refusal says what is wrong in words and never shows the password.
#include "production/plant_station.h"

#include <gtest/gtest.h>

#include "production/serial_source.h"
#include "session/exit_status.h"
#include "tests/plant/plant_rig.h"

namespace flashdesk {
namespace {

using testing::PlantServer;
using testing::SqliteConnection;
using testing::TempFolder;

// Builds a configuration that Prepare accepts once the database holds the schema and the product.
// Tests change only what they are about. The log lies in the test's folder, so the rows queued in
// it are the test's own.
PlantStationConfig Config(const std::string& connection, const TempFolder& folder,
                          const std::string& product = "station-test") {
  PlantStationConfig config;
  config.connection = connection;
  config.product = product;
  // High enough that the small counters used here do not reach it; the test of the limit sets its
  // own.
  config.lastSerial = 1000000;
  config.takesNumbers = true;
  config.station = "line-1";
  config.host = "test-host";
  config.logPath = folder.File("production.log");
  return config;
}

// Replaces the value of Pwd= in a connection string.
std::string WithPassword(std::string connection, const std::string& password) {
  // The string must contain "Pwd=", since the 4 is added without looking at the result of `find`.
  // When the password comes last there is no ";" and the length is worked out from npos, which
  // `replace` cuts to the end of the text.
  const size_t at = connection.find("Pwd=") + 4;
  connection.replace(at, connection.find(';', at) - at, password);
  return connection;
}

TEST(PlantStation, RefusesToStartWithAReasonAndNoPassword) {
  const auto server = PlantServer();
  if (server.is_null()) GTEST_SKIP() << "no PostgreSQL server (FLASHDESK_PLANT_SERVER)";
  TempFolder folder;
  const std::string station = server["station"];
  const std::string password = server["stationPassword"];
  std::string unreachable = station;
  const std::string port = "Port=" + std::to_string(server["port"].get<int>());
  unreachable.replace(unreachable.find(port), port.size(), "Port=1");
  struct Case {
    const char* name;
    std::string connection;
    std::string product;
    const char* says;
  };
  // The cases fail at different stages: logging in, reaching the server, finding the tables,
  // reading the version and finding the counter row. The role without rights is stopped at the
  // version, before the missing right to add attempt rows could be named. Each connection string
  // needs a "Pwd=", because the loop cuts the secret out of it.
  const Case cases[] = {
      {"wrong password", WithPassword(station, "Not-" + password), "station-test",
       "password authentication failed"},
      {"no server", WithPassword(unreachable, password), "station-test", "cannot reach"},
      {"no tables", server["emptyDatabase"], "station-test",
       "are its tables made? flashdesk-cli database init makes them"},
      {"no rights", server["noRights"], "station-test", "cannot read the schema's version"},
      {"no counter row", station, "no-such-product",
       "has no counter row for product no-such-product"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantStation plant(Config(c.connection, folder, c.product));
    const std::string why = plant.Prepare();
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    const size_t at = c.connection.find("Pwd=") + 4;
    const std::string secret = c.connection.substr(at, c.connection.find(';', at) - at);
    EXPECT_EQ(why.find(secret), std::string::npos) << why;
    // The reason must show the connection string with its password masked, so leaving the string
    // out altogether would fail here.
    EXPECT_NE(why.find("Pwd=" + std::string(plant::kMaskedSecret)), std::string::npos) << why;
  }
}

TEST(PlantStation, SendsTheRowsLeftQueuedBeforeItStarts) {
  TempFolder folder;
  const std::string connection = SqliteConnection(folder);
  {
    // The schema and the counter must exist before Prepare, which refuses a database without them.
    plant::PlantDatabase admin{plant::ConnectionString(connection)};
    plant::DbFailure failure;
    bool created = false;
    ASSERT_TRUE(admin.CreateSchema(failure)) << failure.Describe();
    ASSERT_TRUE(admin.AddCounter("station-test", 1, created, failure)) << failure.Describe();
  }
  // One finished line with no mark file beside the log, so the whole log counts as not yet sent.
  folder.Write(
      "production.log",
      R"({"id":"q1","time":"t","port":"p","board":1,"attempt":1,"result":"passed","ok":true,"exit":0,"station":"line-1","host":"h"})"
      "\n");
  PlantStation plant(Config(connection, folder));
  // Prepare itself sends the queued row; no other call is made before the row is looked for in the
  // database.
  ASSERT_EQ(plant.Prepare(), "");
  EXPECT_EQ(plant.SentAtStart(), 1u);
  plant::OdbcConnection raw{plant::ConnectionString(connection)};
  const auto rows = raw.Execute("SELECT attempt_id, result FROM flashdesk_attempt");
  raw.Rollback();  // SQLite: a reader's open transaction would hold the writers off
  ASSERT_TRUE(rows.ok) << rows.failure.Describe();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], "q1");
  const auto taken = plant.Take();
  EXPECT_EQ(taken.kind, plant::SerialTaken::Kind::Taken) << taken.why;
  // The first number is still there: neither the checks in Prepare nor the row sent at start used
  // one up.
  EXPECT_EQ(taken.number, 1);
}

// A counter row past the station's last number is refused before any port
// is opened, not at the first board.
TEST(PlantStation, RefusesACounterPastTheLastSerialAtStart) {
  TempFolder folder;
  const std::string connection = SqliteConnection(folder);
  {
    plant::PlantDatabase admin{plant::ConnectionString(connection)};
    plant::DbFailure failure;
    bool created = false;
    ASSERT_TRUE(admin.CreateSchema(failure)) << failure.Describe();
    ASSERT_TRUE(admin.AddCounter("station-test", 1001, created, failure)) << failure.Describe();
  }
  struct Case {
    uint64_t last;
    const char* says;
  };
  // The counter stands at 1001. A last of 1000 is below it and is refused, while a last of 1001
  // still leaves one number to give, so the station may start.
  const Case cases[] = {
      {1000,
       "the serial numbers of product station-test are used up: the next would be 1001, the last "
       "is 1000"},
      {1001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    PlantStationConfig config = Config(connection, folder);
    config.lastSerial = c.last;
    // Both cases use the same database, so the second also relies on the refused Prepare leaving
    // the counter at 1001.
    PlantStation plant(config);
    EXPECT_EQ(plant.Prepare(), c.says);
  }
}

// The database keeps a list's values as texts, each once; two texts of one
// number in the field would put the same bytes on two boards.
TEST(PlantStation, RefusesAListHoldingOneNumberTwice) {
  TempFolder folder;
  const std::string connection = SqliteConnection(folder);
  {
    plant::PlantDatabase admin{plant::ConnectionString(connection)};
    plant::DbFailure failure;
    bool created = false;
    ASSERT_TRUE(admin.CreateSchema(failure)) << failure.Describe();
    // The database takes all three, as their texts differ. The first and the third differ only in
    // the case of their letters, and as hex both are the number 0x001A2B3C4D5E. The value between
    // them shows that equal numbers are found without being neighbours.
    ASSERT_TRUE(
        admin.AddList("macs", {"001a2b3c4d5e", "001A2B3C4D5F", "001A2B3C4D5E"}, created, failure))
        << failure.Describe();
  }
  PlantStation plant(Config(connection, folder, "macs"));
  SerialField field;
  field.address = 0x1D000A10;
  field.format = SerialFormat::Hex;
  field.width = 12;
  int exitStatus = 0;
  // Check is called without Prepare before it. The field's format decides what counts as the same
  // number, so the comparison is made here, where the field is known.
  const std::string why = DatabaseSerials(plant, field)->Check(exitStatus);
  EXPECT_NE(why.find("the list of product macs holds 001a2b3c4d5e and 001A2B3C4D5E, which are "
                     "the same serial number"),
            std::string::npos)
      << why;
  // The fault lies in the list's values, yet the status is the database's, because that is where
  // this list is kept.
  EXPECT_EQ(exitStatus, kExitDatabase);
}

}  // namespace
}  // namespace flashdesk
