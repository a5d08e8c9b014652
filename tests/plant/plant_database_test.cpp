// The plant's database through ODBC, against PostgreSQL and SQLite alike:
// the schema made twice, numbers taken (and refused past the last), list
// values, attempt rows sent twice, the rights a station needs, and no
// password in any text.
#include "plant/plant_database.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/plant/plant_rig.h"

namespace flashdesk::plant {
namespace {

using testing::PlantServer;
using testing::SqliteConnection;
using testing::TempFolder;

// Runs each connection string through Masked, which must hide only the password and keep the other
// settings as typed, and through Scrub, which must take the same password out of a text the driver
// wrote.
TEST(ConnectionString, MasksEveryPasswordAndScrubsItFromTexts) {
  struct Case {
    const char* text;
    const char* masked;
    const char* secret;  // what Scrub must take out of a driver's message
  };
  // An unbraced value ends at the first semicolon, so "Password=x;y" has the secret x and ";y"
  // stays. In braces a semicolon belongs to the value and "}}" stands for one "}", so
  // "{semi;colon}};here}" gives "semi;colon};here". The key is matched in either case and with
  // spaces around it, the spaces of an unbraced value are part of the secret, and a brace never
  // closed runs to the end.
  const Case cases[] = {
      {"DSN=plant;UID=station;PWD=s3cret", "DSN=plant;UID=station;PWD=********", "s3cret"},
      {"Driver={PostgreSQL Unicode};Server=db;Password=x;y",
       "Driver={PostgreSQL Unicode};Server=db;Password=********;y", "x"},
      {"DSN=a;pwd={semi;colon}};here};Uid=u", "DSN=a;pwd=********;Uid=u", "semi;colon};here"},
      {"DSN=a; Pwd = spaced ;UID=u", "DSN=a; Pwd =********;UID=u", " spaced "},
      {"DSN=a;PWD={never closed", "DSN=a;PWD=********", "never closed"},
      {"DSN=plant", "DSN=plant", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConnectionString connection(c.text);
    EXPECT_EQ(connection.Masked(), c.masked);
    // A null secret marks the row without a password, where there is nothing to scrub.
    if (c.secret != nullptr) {
      // Scrub is given the secret without its braces and with "}}" already read as "}", not in the
      // form the connection string holds. The mask is looked for as well, so that a Scrub
      // returning an empty text would not pass.
      const std::string said = connection.Scrub(std::string("failed for '") + c.secret + "'");
      EXPECT_EQ(said.find(c.secret), std::string::npos) << said;
      EXPECT_NE(said.find(kMaskedSecret), std::string::npos) << said;
    }
  }
}

// A semicolon ends a statement only outside comments and quoted texts, and "--" inside quotes
// starts no comment. The statements come back without their semicolon, their comments or the white
// space around them.
TEST(SchemaFile, SplitsIntoStatementsWithoutComments) {
  const auto statements = SqlStatements(
      "-- a comment; with a semicolon\nCREATE TABLE a (x VARCHAR(4) DEFAULT ';');\n"
      "INSERT INTO a VALUES ('--');  -- the end\n\n");
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "CREATE TABLE a (x VARCHAR(4) DEFAULT ';')");
  EXPECT_EQ(statements[1], "INSERT INTO a VALUES ('--')");
  // The real file: every table, and the version row.
  const auto schema = SqlStatements(SchemaSql());
  // The count is of statements, not tables alone, so adding one to the schema means changing this
  // number too.
  EXPECT_EQ(schema.size(), 5u);
}

// Each case runs on both engines.
class PlantEngine : public ::testing::TestWithParam<std::string> {
 protected:
  // SQLite gets a new database file for each test, so its tables are made here. PostgreSQL is one
  // server shared by the tests, where rows of other tests may be present. A skip or a fatal
  // failure in SetUp keeps the test's body from running.
  void SetUp() override {
    if (GetParam() == "sqlite") {
      connection = SqliteConnection(folder);
      // Both strings name the same file with the same access, so on SQLite the tests show nothing
      // about the rights of a station's role.
      admin = connection;
      PlantDatabase database{ConnectionString(admin)};
      DbFailure failure;
      ASSERT_TRUE(database.CreateSchema(failure)) << failure.Describe();
      return;
    }
    const auto server = PlantServer();
    if (server.is_null()) GTEST_SKIP() << "no PostgreSQL server (FLASHDESK_PLANT_SERVER)";
    connection = server["station"];
    admin = server["admin"];
    noRights = server["noRights"];
    stationPassword = server["stationPassword"];
  }

  // A product name of this test's own on the shared server.
  std::string Product(const std::string& name) const {
    // The name of a parameterised test ends in its engine, and the cut at 40 characters can fall
    // inside that: NumbersAreTakenInTurnUpToTheLast/postgres with "counted" gives
    // "NumbersAreTakenInTurnUpToTheLast/postgre-counted". Tests that agree in their first 40
    // characters must pass different names, or they share a row on the server.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
               .substr(0, 40) +
           "-" + name;
  }

  TempFolder folder;
  std::string connection, admin, noRights, stationPassword;
};

TEST_P(PlantEngine, SchemaIsMadeOnceAndCountersStartWhereTheyAreToldTo) {
  PlantDatabase database{ConnectionString(admin)};
  DbFailure failure;
  ASSERT_TRUE(database.CreateSchema(failure)) << failure.Describe();
  // The tables are there by now, so this call shows that making the schema again succeeds.
  ASSERT_TRUE(database.CreateSchema(failure)) << failure.Describe();
  EXPECT_EQ(database.SchemaVersion(failure), kSchemaVersion) << failure.Describe();
  const std::string product = Product("widget");
  bool created = false;
  ASSERT_TRUE(database.AddCounter(product, 1000, created, failure)) << failure.Describe();
  EXPECT_TRUE(created);
  // AddCounter returns true when the row exists already; only `created` tells the two outcomes
  // apart. The start of 5 is ignored, and the next number stays 1000.
  ASSERT_TRUE(database.AddCounter(product, 5, created, failure)) << failure.Describe();
  EXPECT_FALSE(created);  // the row that is there stays as it is
  const auto row = database.Counter(product, failure);
  ASSERT_TRUE(row) << failure.Describe();
  EXPECT_EQ(row->next, 1000);
  EXPECT_EQ(row->source, kCounterSource);
}

// The last number is itself given out: from a start of 7 with a last of 9 come 7, 8 and 9, and the
// fourth take, which would give 10, is refused.
TEST_P(PlantEngine, NumbersAreTakenInTurnUpToTheLast) {
  const std::string product = Product("counted");
  {
    PlantDatabase database{ConnectionString(admin)};
    DbFailure failure;
    bool created = false;
    ASSERT_TRUE(database.AddCounter(product, 7, created, failure)) << failure.Describe();
  }
  // The counter is made with the administrator's connection and used with the station's, so on
  // PostgreSQL the takes also need the station role's own rights to be enough.
  PlantDatabase station{ConnectionString(connection)};
  for (const int64_t expected : {7, 8, 9}) {
    const SerialTaken taken = station.Take(product, 9, "test");
    ASSERT_EQ(taken.kind, SerialTaken::Kind::Taken) << taken.why;
    EXPECT_EQ(taken.number, expected);
  }
  const SerialTaken refused = station.Take(product, 9, "test");
  EXPECT_EQ(refused.kind, SerialTaken::Kind::UsedUp);
  EXPECT_NE(refused.why.find("used up"), std::string::npos) << refused.why;
  EXPECT_NE(refused.why.find("the last is 9"), std::string::npos) << refused.why;
  // The refusal changed nothing: a later last gives the next number.
  const SerialTaken next = station.Take(product, 100, "test");
  ASSERT_EQ(next.kind, SerialTaken::Kind::Taken) << next.why;
  EXPECT_EQ(next.number, 10);
  // A product without a row is Failed, not UsedUp, so a caller can tell a missing set-up from
  // numbers that ran out.
  const SerialTaken missing = station.Take(Product("no-such"), 100, "test");
  EXPECT_EQ(missing.kind, SerialTaken::Kind::Failed);
  EXPECT_NE(missing.why.find("no counter row"), std::string::npos) << missing.why;
}

TEST_P(PlantEngine, StationsTakingAtOnceNeverShareANumber) {
  const std::string product = Product("shared");
  {
    PlantDatabase database{ConnectionString(admin)};
    DbFailure failure;
    bool created = false;
    ASSERT_TRUE(database.AddCounter(product, 1, created, failure)) << failure.Describe();
  }
  constexpr int kStations = 8, kEach = 25;
  std::vector<std::vector<int64_t>> taken(kStations);
  std::vector<std::thread> threads;
  for (int s = 0; s < kStations; ++s) {
    // Each thread opens its own connection, as separate stations would. `s` is captured by value
    // because the loop goes on changing it. `taken` has its full size before the first thread
    // starts, so each thread adds to its own vector and no lock is needed.
    threads.emplace_back([&, s] {
      PlantDatabase station{ConnectionString(connection)};
      for (int i = 0; i < kEach; ++i) {
        const SerialTaken one = station.Take(product, 1000000, "test");
        // A take that fails is left out here and shows up below as a count that is too small.
        if (one.kind == SerialTaken::Kind::Taken) taken[s].push_back(one.number);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  size_t count = 0;
  for (const auto& numbers : taken) {
    count += numbers.size();
    all.insert(numbers.begin(), numbers.end());
  }
  // Eight stations with 25 takes each make 200. With 200 different numbers, the lowest 1 and the
  // highest 200, there can be no gap and no number given twice.
  EXPECT_EQ(count, static_cast<size_t>(kStations * kEach));
  EXPECT_EQ(all.size(), count);  // none twice
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kStations * kEach);
}

TEST_P(PlantEngine, ListValuesAreGivenOnceInOrderUntilTheListIsSpent) {
  const std::string product = Product("macs");
  PlantDatabase database{ConnectionString(admin)};
  DbFailure failure;
  bool created = false;
  ASSERT_TRUE(database.AddList(product, {"001A2B3C4D01", "001A2B3C4D02"}, created, failure))
      << failure.Describe();
  ASSERT_TRUE(created);
  const auto left = database.ListLeft(product, failure);
  ASSERT_TRUE(left) << failure.Describe();
  EXPECT_EQ(*left, (std::vector<std::string>{"001A2B3C4D01", "001A2B3C4D02"}));
  PlantDatabase station{ConnectionString(connection)};
  for (const char* expected : {"001A2B3C4D01", "001A2B3C4D02"}) {
    // The last number of 0 does not limit a list: both values are given in spite of it, so the
    // refusal that follows comes from the list being empty.
    const SerialTaken taken = station.Take(product, 0, "station-1@host");
    ASSERT_EQ(taken.kind, SerialTaken::Kind::Taken) << taken.why;
    EXPECT_EQ(taken.value, expected);
  }
  const SerialTaken spent = station.Take(product, 0, "station-1@host");
  EXPECT_EQ(spent.kind, SerialTaken::Kind::UsedUp);
  EXPECT_NE(spent.why.find("used up"), std::string::npos) << spent.why;
  const auto row = database.Counter(product, failure);
  ASSERT_TRUE(row);
  // `listValues` counts the values already given as well, so it stays 2 while `listLeft` falls to
  // 0.
  EXPECT_EQ(row->listValues, 2);
  EXPECT_EQ(row->listLeft, 0);
}

TEST_P(PlantEngine, AnAttemptSentTwiceIsOneRow) {
  PlantDatabase station{ConnectionString(connection)};
  const std::string id = Product("attempt");
  // The pairs are column names and values. An empty DbValue is stored as a null, which reads back
  // below as a field without a value.
  const std::vector<std::pair<std::string, DbValue>> row = {
      {"attempt_id", id},         {"station", std::string("s1")},
      {"host", std::string("h")}, {"started_at", std::string("2024-01-01T00:00:00Z")},
      {"port", std::string("p")}, {"board", int64_t{1}},
      {"attempt", int64_t{1}},    {"result", std::string("passed")},
      {"ok", int64_t{1}},         {"exit_status", int64_t{0}},
      {"seconds", 1.25},          {"failure", DbValue{}}};
  DbFailure failure;
  ASSERT_TRUE(station.AddAttempt(row, failure)) << failure.Describe();
  // Sending the same attempt_id again must report success, so a sender unsure whether a row
  // arrived can simply repeat it.
  ASSERT_TRUE(station.AddAttempt(row, failure)) << failure.Describe();
  PlantDatabase reader{ConnectionString(admin)};
  // The row is read over a connection of its own, so on PostgreSQL it is seen only if AddAttempt
  // committed it.
  OdbcConnection raw{ConnectionString(admin)};
  const DbResult rows = raw.Execute(
      "SELECT station, seconds, failure FROM flashdesk_attempt WHERE attempt_id = ?", {id});
  ASSERT_TRUE(rows.ok) << rows.failure.Describe();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], "s1");
  // Fields come back as optional texts whatever their column's type, hence the conversion before
  // the comparison.
  EXPECT_DOUBLE_EQ(std::stod(*rows.rows[0][1]), 1.25);
  EXPECT_FALSE(rows.rows[0][2].has_value());
}

TEST_P(PlantEngine, AStationRoleWithItsRightsPassesTheCheck) {
  const std::string product = Product("rights");
  PlantDatabase database{ConnectionString(admin)};
  DbFailure failure;
  bool created = false;
  ASSERT_TRUE(database.AddCounter(product, 1, created, failure)) << failure.Describe();
  PlantDatabase station{ConnectionString(connection)};
  // An empty text means the check passed; otherwise it holds the reason.
  EXPECT_EQ(station.CheckStationRights(product, true, false), "");
  EXPECT_EQ(station.CheckStationRights(product, true, true), "");
  // The check left nothing behind.
  const SerialTaken taken = station.Take(product, 100, "test");
  // The counter started at 1, so a number used up by either check would make this take return a
  // higher one.
  EXPECT_EQ(taken.number, 1);
}

// The parameter also chooses the branch in SetUp, where a value other than "sqlite" is treated as
// PostgreSQL. It becomes the end of the test's name too, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, PlantEngine, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// What only a server with roles and passwords can show.
class PlantServerRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PlantServer();
    if (server.is_null()) GTEST_SKIP() << "no PostgreSQL server (FLASHDESK_PLANT_SERVER)";
  }
  nlohmann::json server;
};

TEST_F(PlantServerRoles, ARoleWithoutRightsIsToldWhichRightItLacks) {
  PlantDatabase station{ConnectionString(server["noRights"].get<std::string>())};
  const std::string why = station.CheckStationRights("any", true, false);
  EXPECT_NE(why.find("this database role may not add attempt rows"), std::string::npos) << why;
  // The SQLSTATE is looked for besides the words because it does not change with the language of
  // the server's messages.
  EXPECT_NE(why.find("42501"), std::string::npos) << why;  // insufficient privilege
}

TEST_F(PlantServerRoles, AWrongPasswordIsRefusedWithoutShowingIt) {
  std::string text = server["station"];
  const std::string wrong = "Wr0ngPassw0rd";
  // Everything after "Pwd=" is replaced up to the end of the text, so settings that followed the
  // password would be lost with it.
  text.replace(text.find("Pwd=") + 4, std::string::npos, wrong);
  PlantDatabase station{ConnectionString(text)};
  DbFailure failure;
  EXPECT_FALSE(station.Connect(failure));
  EXPECT_NE(failure.text.find("password authentication failed"), std::string::npos) << failure.text;
  EXPECT_EQ(failure.Describe().find(wrong), std::string::npos);
  // Take after a failed Connect must report the failure in its result, and that text too must be
  // free of the password.
  const SerialTaken taken = station.Take("any", 1, "test");
  EXPECT_EQ(taken.kind, SerialTaken::Kind::Failed);
  EXPECT_EQ(taken.why.find(wrong), std::string::npos) << taken.why;
}

TEST_F(PlantServerRoles, AServerThatIsNotThereIsNamedAsUnreachable) {
  std::string text = server["station"];
  const std::string port = "Port=" + std::to_string(server["port"].get<int>());
  // If the string did not hold the port in just this form, `find` would give npos and `replace`
  // would throw, so the test cannot go on with the real port by mistake.
  text.replace(text.find(port), port.size(), "Port=1");
  PlantDatabase station{ConnectionString(text)};
  DbFailure failure;
  EXPECT_FALSE(station.Connect(failure));
  // ConnectionLost is also true for a connection that was never made, not only for one that broke.
  EXPECT_TRUE(failure.ConnectionLost()) << failure.Describe();
}

}  // namespace
}  // namespace flashdesk::plant
