// --config FILE parsed in this process: a station file gives the options
// its command line gives (relative paths from the file's folder), the
// command line wins over it, what CLI11 would pass over is refused, and an
// option declared later is read from the file with no code of its own.
#include "cli/config_file.h"

#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "session/exit_status.h"
#include "tests/cli/parse_rig.h"
#include "tests/support/temp_folder.h"

namespace flashdesk::cli {
namespace {

using flashdesk::testing::TempFolder;

// Every option a station takes, kept in the file in TOML and in INI. The
// serial numbers' sources exclude each other: a counter file for the first,
// the plant database (and its options) for the second, a list for the third.
constexpr const char* kStationToml = R"(# Line 3: flashdesk-cli --config station.toml station
port = ["/dev/ttyUSB0", "tty/x"]
baud = 57600
read-wait = 0
hold-back = 16
trace = true
json = true
quiet = true

[station]
file = "firmware.hex"
run = true
retries = 5
boards = 12
log = "logs/production.log"   # beside the firmware
serial-address = 0x1D000A10
serial-format = "dec"
serial-width = 8
serial-prefix = "SN-"
serial-counter = "counter"
last-serial = 99999999
keep-serial = true
dashboard = "0.0.0.0:8080"
dashboard-token = "dashboard.token"
)";

constexpr const char* kStationIni = R"(; Line 3: flashdesk-cli --config station.ini station
port = /dev/ttyUSB0
port = tty/x
baud = 57600
read-wait = 0
hold-back = 16
trace
json = true
quiet = 1

[station]
file = firmware.hex
run = true
retries = 5
boards = 12
log = logs/production.log   ; beside the firmware
serial-address = 0x1D000A10
serial-format = dec
serial-width = 8
serial-prefix = "SN-"
serial-counter = counter
last-serial = 99999999
keep-serial = true
dashboard = 0.0.0.0:8080
dashboard-token = dashboard.token
)";

constexpr const char* kPlantToml = R"(port = ["/dev/ttyUSB0"]
[station]
file = "firmware.hex"
log = "production.log"
serial-address = 0x1D000A10
database-file = "plant.connection"
product = "BRD-7"
station-name = "line3-a"
)";

constexpr const char* kListToml = R"(port = ["/dev/ttyUSB0"]
[station]
file = "firmware.hex"
serial-address = 0x1D000A10
serial-list = "serials.txt"
log = "/var/log/flashdesk/production.log"
database = "DSN=plant"
station-name = "line3-a"
)";

TEST(ConfigFile, AStationFileGivesWhatItsCommandLineGives) {
  const std::vector<std::string> station = {"--port",
                                            "/dev/ttyUSB0",
                                            "--port",
                                            "L/tty/x",
                                            "--baud",
                                            "57600",
                                            "--read-wait",
                                            "0",
                                            "--hold-back",
                                            "16",
                                            "--trace",
                                            "--json",
                                            "--quiet",
                                            "station",
                                            "L/firmware.hex",
                                            "--run",
                                            "--retries",
                                            "5",
                                            "--boards",
                                            "12",
                                            "--log",
                                            "L/logs/production.log",
                                            "--serial-address",
                                            "0x1D000A10",
                                            "--serial-format",
                                            "dec",
                                            "--serial-width",
                                            "8",
                                            "--serial-prefix",
                                            "SN-",
                                            "--serial-counter",
                                            "L/counter",
                                            "--last-serial",
                                            "99999999",
                                            "--keep-serial",
                                            "--dashboard",
                                            "0.0.0.0:8080",
                                            "--dashboard-token",
                                            "L/dashboard.token"};
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> commandLine;  // L: the file's folder
  } files[] = {
      {"station.toml", kStationToml, station},
      {"station.ini", kStationIni, station},
      {"plant.toml",
       kPlantToml,
       {"--port", "/dev/ttyUSB0", "station", "L/firmware.hex", "--log", "L/production.log",
        "--serial-address", "0x1D000A10", "--database-file", "L/plant.connection", "--product",
        "BRD-7", "--station-name", "line3-a"}},
      {"list.toml",
       kListToml,
       {"--port", "/dev/ttyUSB0", "station", "L/firmware.hex", "--serial-address", "0x1D000A10",
        "--serial-list", "L/serials.txt", "--log", "/var/log/flashdesk/production.log",
        "--database", "DSN=plant", "--station-name", "line3-a"}},
  };
  for (const auto& file : files) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "line");
    const std::string line = folder / "line";
    const std::string path = folder.Write(std::string("line/") + file.name, file.text);
    std::vector<std::string> args = file.commandLine;
    for (std::string& arg : args) {
      if (arg.rfind("L/", 0) == 0) arg = line + arg.substr(1);
    }
    const Parsed fromFile = Parse({"--config", path, "station"});
    const Parsed fromCommandLine = Parse(args);
    ASSERT_TRUE(fromFile.options) << file.name << ": " << fromFile.err;
    ASSERT_TRUE(fromCommandLine.options) << file.name << ": " << fromCommandLine.err;
    EXPECT_TRUE(*fromFile.options == *fromCommandLine.options) << file.name;
    // Not the defaults by chance.
    EXPECT_FALSE(*fromFile.options == *Parse({"station", "x.hex"}).options) << file.name;
    EXPECT_EQ(fromFile.options->file, line + "/firmware.hex") << file.name;
  }
}

// Each kind of option: a flag, a number, a text (a path, taken from the
// caller's folder when given on the command line) and the repeated --port,
// which the command line gives whole.
TEST(ConfigFile, TheCommandLineWinsOverTheFile) {
  TempFolder folder;
  const std::string path = folder.Write("station.toml", R"(port = ["/dev/ttyUSB0", "/dev/ttyUSB1"]
[station]
file = "firmware.hex"
run = true
retries = 5
log = "file.log"
)");
  const Parsed parsed = Parse({"--config", path, "--port", "/dev/ttyACM0", "station", "--retries",
                               "1", "--log", "line.log"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.ports, std::vector<std::string>{"/dev/ttyACM0"});
  EXPECT_EQ(o.station.retries, 1);
  EXPECT_EQ(o.station.logPath, InCurrentFolder("line.log"));
  EXPECT_TRUE(o.station.run);
  EXPECT_EQ(o.file, folder / "firmware.hex");
  EXPECT_EQ(o.action, Action::Station);
}

// What CLI11 alone would pass over or take as it stands is refused in the
// tool's words, and the options' own checks and rules hold for the file's
// values as for the command line's.
TEST(ConfigFile, RefusesWhatWouldBeLostOrWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"retries = 5\n",
       "station.toml: 'retries' is not an option given before the command; a command's own "
       "options go under its name, such as [station]"},
      {"[station]\nretires = 5\n", "station.toml: 'station.retires' is not an option"},
      {"[stations]\nretries = 5\n", "station.toml: 'stations.retries' is not an option"},
      {"[station]\nserial-prefix = \"SN#\"\n",
       "station.toml: the value of station.serial-prefix is cut short: a # starts a comment"},
      {"config = \"other.toml\"\n", "This option is not allowed in a configuration file"},
      {"[station]\nretries = 500\n", "--retries: Value 500 not in range 0 to 100"},
      {"[station]\nserial-width = 4\n",
       "flashdesk-cli: station: the serial-number options need --serial-address"},
      {"port = [\"/dev/a\", \"/dev/./a\"]\n", "flashdesk-cli: --port /dev/a is given twice"},
      // A port named by its adapter stays a name, as a COM entry does.
      {"port = [\"usb-serial:NO-SUCH-ADAPTER\"]\n", "--port usb-serial:NO-SUCH-ADAPTER: "},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.Write("station.toml", c.text);
    const Parsed parsed = Parse({"--config", path, "station", "x.hex"});
    EXPECT_FALSE(parsed.options) << c.text;
    EXPECT_EQ(parsed.exitCode, kExitUsage) << c.text;
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << c.text << "\n" << parsed.err;
  }
  TempFolder folder;
  const Parsed missing = Parse({"--config", folder / "none.toml", "station", "x.hex"});
  EXPECT_EQ(missing.exitCode, kExitUsage);
  EXPECT_NE(missing.err.find("--config: File does not exist: " + folder / "none.toml"),
            std::string::npos)
      << missing.err;
}

// Options a command gets later (the dashboard's, the plant database's) are
// read from the file as they are declared: here one of each kind, some in an
// option group, on a command line of their own.
TEST(ConfigFile, AnOptionDeclaredLaterNeedsNoCodeOfItsOwn) {
  TempFolder folder;
  const std::string path = folder.Write("station.toml", R"([station]
new-flag = true
new-number = 8080
new-text = "127.0.0.1:8080"
new-file = "secrets/token"
new-list = ["a", "b"]
grouped = 3
)");
  CLI::App app;
  AddConfigFile(app);
  CLI::App* station = app.add_subcommand("station");
  bool flag = false;
  int number = 0;
  std::string text;
  std::string file;
  std::vector<std::string> list;
  int grouped = 0;
  station->add_flag("--new-flag", flag);
  station->add_option("--new-number", number);
  station->add_option("--new-text", text);
  station->add_option("--new-file", file)->transform(Absolute());
  station->add_option("--new-list", list);
  station->add_option_group("Later")->add_option("--grouped", grouped);
  std::vector<std::string> args = {"flashdesk-cli", "--config", path, "station"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  ASSERT_NO_THROW(app.parse(static_cast<int>(argv.size()), argv.data()));
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 8080);
  EXPECT_EQ(text, "127.0.0.1:8080");
  EXPECT_EQ(file, folder / "secrets/token");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(grouped, 3);
}

}  // namespace
}  // namespace flashdesk::cli
