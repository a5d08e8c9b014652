// The command line parsed in-process: what a valid one gives the commands,
// and the refusal (status 2, and what it says) of one that breaks a rule.
#include "cli/options.h"

#include <gtest/gtest.h>

#include "session/exit_status.h"
#include "session/tool_version.h"
#include "tests/cli/parse_rig.h"
#include "tests/support/temp_folder.h"

namespace flashdesk::cli {
namespace {

TEST(CliOptions, RefusalsSayWhichRuleWasBroken) {
  const std::string serial = "--serial-address";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      // Options that only mean something together.
      {{"station", "x.hex", "--serial-width", "4"},
       "flashdesk-cli: station: the serial-number options need --serial-address"},
      {{"station", "x.hex", "--serial-counter", "c"},
       "flashdesk-cli: station: the serial-number options need --serial-address"},
      {{"station", "x.hex", serial, "0x1D000A10"},
       "flashdesk-cli: station: --serial-address needs --serial-counter FILE"},
      {{"--simulate", "--port", "/dev/null", "info"},
       "flashdesk-cli: --simulate serves its own device; leave out --port"},
      {{"--simulate", "station", "x.hex"},
       "flashdesk-cli: station: --simulate serves a single board; run flashdesk-sim --swaps N"},
      // Values that depend on another option.
      {{"station", "x.hex", serial, "0x1D000A10", "--serial-counter", "c", "--serial-format",
        "hex"},
       "flashdesk-cli: station: the dec and hex forms need --serial-width"},
      {{"station", "x.hex", serial, "0x1D000A10", "--serial-counter", "c", "--serial-width", "4"},
       "flashdesk-cli: station: --serial-width is for the dec and hex forms"},
      {{"--port", "/dev/a", "--port", "/dev/b", "read", "x.hex"},
       "flashdesk-cli: read takes one port: each device needs its own file"},
      // Values that are wrong in themselves.
      {{"station", "x.hex", serial, "0x100000000", "--serial-counter", "c"},
       "flashdesk-cli: station: --serial-address takes a 32-bit address, such as 0x1D000100"},
      {{"station", "x.hex", serial, "0x1D00zz", "--serial-counter", "c"},
       "--serial-address takes a 32-bit address"},
      {{"station", "x.hex", serial, "0", "--serial-counter", "c", "--serial-format", "u16"},
       "--serial-format: u16 not in {u32le,u32be,dec,hex}"},
      {{"read", ""}, "flashdesk-cli: read needs a file name to write; an empty one was given"},
      {{"image", "x.hex", "--output", ""}, "flashdesk-cli: image --output needs a file name"},
      {{"--port", "COM3", "save", "--map", "/dev/ttyUSB0\r"},
       "flashdesk-cli: save --map: a device path cannot hold a line break"},
      {{"--simulate", "read", "x.hex", "--size", "0"}, "not in range 1 to 2147483647"},
      // The same port twice, also under another spelling of its path.
      {{"--port", "/dev/a", "--port", "/dev/./a", "info"},
       "flashdesk-cli: --port /dev/a is given twice"},
      {{"--port", "COM3", "--port", "COM3", "info"}, "flashdesk-cli: --port COM3 is given twice"},
      {{"--port", "/dev/null", "--port", "/dev/../dev/null", "info"}, "is given twice"},
      // And what is missing or left over.
      {{"image", "x.hex"}, "--output is required"},
      {{"info", "extra"}, "not expected: extra"},
      {{}, "A subcommand is required"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.options) << Joined(c.args);
    EXPECT_EQ(parsed.exitCode, kExitUsage) << Joined(c.args);
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << Joined(c.args) << "\n"
                                                             << parsed.err;
  }
}

// On Linux COM1..COM9 are entries of the settings file; COM10 would be a file
// in the current folder, reported missing there.
TEST(CliOptions, AComNameWithoutAnEntryIsRefused) {
  for (const char* name : {"COM10", "com0"}) {
    const Parsed parsed = Parse({"--port", name, "info"});
    EXPECT_EQ(parsed.exitCode, kExitUsage) << name;
    EXPECT_NE(parsed.err.find(std::string("--port ") + name + ": the COM entries are COM1..COM9"),
              std::string::npos)
        << parsed.err;
  }
}

// A word nothing takes is answered with what it may have meant; a number
// that is none is called so, not out of range.
TEST(CliOptions, MistypedWordsGetASuggestion) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"wirte", "fw.hex"}, "flashdesk-cli: wirte is not a command; did you mean write?"},
      {{"chek", "fw.hex"}, "flashdesk-cli: chek is not a command; did you mean check?"},
      {{"bogus"}, "bogus is not a command; the commands are info, erase, write"},
      {{"write", "--ereas", "fw.hex"},
       "flashdesk-cli: --ereas is not an option of write; did you mean --erase?"},
      {{"info", "--jsn"}, "--jsn is not an option of info; did you mean --json?"},
      {{"--prot", "COM3", "info"}, "--prot is not an option of info; did you mean --port?"},
      {{"write", "fw.hex", "--read"}, "did you mean --read-wait?"},
      // The options of the tool a command does not take are not offered.
      {{"check", "fw.hex", "--prot"}, "--prot is not an option of check\n"},
      {{"read", "x.hex", "--keep-blanks"}, "did you mean --keep-blank?"},
      {{"--baud", "9600x", "info"}, "--baud: 9600x is not a number"},
      {{"--read-wait", "ten", "info"}, "--read-wait: ten is not a number"},
      {{"station", "fw.hex", "--boards", "3.5"}, "--boards: 3.5 is not a number"},
      {{"write", "--erase", "--no-erase", "fw.hex"},
       "flashdesk-cli: write: --erase and --no-erase ask for opposites"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.options) << Joined(c.args);
    EXPECT_EQ(parsed.exitCode, kExitUsage) << Joined(c.args);
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << Joined(c.args) << "\n"
                                                             << parsed.err;
  }
}

TEST(CliOptions, VersionNamesTheTool) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"write", "--version"}}) {
    const Parsed parsed = Parse(args);
    EXPECT_FALSE(parsed.options) << Joined(args);
    EXPECT_EQ(parsed.exitCode, kExitOk) << Joined(args) << "\n" << parsed.err;
    EXPECT_EQ(parsed.out, std::string("flashdesk-cli ") + kToolVersion + "\n") << Joined(args);
  }
}

// A command's help lists the options of the tool that it takes, and only
// those, beside its own.
TEST(CliOptions, EachCommandsHelpListsTheToolsOptionsItTakes) {
  const struct {
    const char* command;
    std::vector<const char*> shown;
    std::vector<const char*> notShown;
  } cases[] = {
      {"write", {"--no-erase", "--port NAME", "--baud", "--read-wait", "--json"}, {"--keep-blank"}},
      {"read", {"--keep-blank", "--size", "--port NAME", "--hold-back"}, {"--no-erase"}},
      {"check", {"--json", "--quiet"}, {"--port", "--baud", "--read-wait"}},
      {"image", {"--output", "--json"}, {"--port", "--trace"}},
      {"station", {"--run", "--port NAME", "--read-wait"}, {"--simulate"}},
      {"save", {"--map", "--port NAME", "--baud"}, {"--trace", "--hold-back"}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse({c.command, "--help"});
    EXPECT_EQ(parsed.exitCode, kExitOk) << c.command;
    // The options listed, each on a line of its own, before the footer.
    const std::string listed = parsed.out.substr(0, parsed.out.find("Exit status:"));
    ASSERT_NE(listed.find("Options of the tool, before or after the command:"), std::string::npos)
        << c.command << "\n"
        << parsed.out;
    for (const char* option : c.shown) {
      EXPECT_NE(listed.find(std::string("\n  ") + option), std::string::npos)
          << c.command << ": " << option;
    }
    for (const char* option : c.notShown) {
      EXPECT_EQ(listed.find(std::string("\n  ") + option), std::string::npos)
          << c.command << ": " << option;
    }
  }
}

TEST(CliOptions, HelpEndsTheParseWithSuccess) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"station", "--help"}, {"-h", "write"}}) {
    const Parsed parsed = Parse(args);
    EXPECT_FALSE(parsed.options) << Joined(args);
    EXPECT_EQ(parsed.exitCode, kExitOk) << Joined(args) << "\n" << parsed.err;
    EXPECT_NE(parsed.out.find("Exit status:\n"), std::string::npos) << Joined(args);
  }
}

// Paths come back absolute against the caller's folder; port names stay
// names, to be mapped when they are opened.
TEST(CliOptions, ADeviceCommandGetsItsPortsAndFile) {
  const Parsed parsed = Parse({"--port", "COM3", "--port", "tty/x", "--baud", "9600", "write",
                               "--erase", "fw.hex", "--read-wait", "0", "--json"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.action, Action::Device);
  EXPECT_EQ(o.command, JobCommand::Write);
  EXPECT_EQ(o.ports, (std::vector<std::string>{"COM3", InCurrentFolder("tty/x")}));
  EXPECT_EQ(o.baud, 9600);
  EXPECT_EQ(o.file, InCurrentFolder("fw.hex"));
  EXPECT_TRUE(o.eraseFirst);
  EXPECT_EQ(o.readWaitMs, 0u);
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.holdBackMs);

  const Parsed unerased = Parse({"write", "--no-erase", "fw.hex"});
  ASSERT_TRUE(unerased.options) << unerased.err;
  EXPECT_FALSE(unerased.options->eraseFirst);
  EXPECT_TRUE(Parse({"write", "fw.hex"}).options->eraseFirst) << "a write erases first";

  const Parsed plain = Parse({"info"});
  ASSERT_TRUE(plain.options) << plain.err;
  EXPECT_TRUE(plain.options->ports.empty());
  EXPECT_FALSE(plain.options->baud);        // the saved one is used
  EXPECT_FALSE(plain.options->readWaitMs);  // each reply read as it arrives
}

TEST(CliOptions, AStationGetsItsSerialField) {
  const Parsed parsed =
      Parse({"--port", "/dev/ttyUSB0", "station", "fw.hex", "--run", "--retries", "0", "--log",
             "logs/production.log", "--serial-address", "0x1D000A10", "--serial-format", "dec",
             "--serial-width", "8", "--serial-prefix", "SN-", "--serial-counter", "counter"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const StationOptions& s = parsed.options->station;
  EXPECT_EQ(parsed.options->action, Action::Station);
  EXPECT_TRUE(s.run);
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.logPath, InCurrentFolder("logs/production.log"));
  EXPECT_EQ(s.counterPath, InCurrentFolder("counter"));
  ASSERT_TRUE(s.serial);
  EXPECT_EQ(s.serial->address, 0x1D000A10u);
  EXPECT_EQ(s.serial->format, SerialFormat::Decimal);
  EXPECT_EQ(s.serial->width, 8);
  EXPECT_EQ(s.serial->prefix, "SN-");

  const Parsed unnumbered = Parse({"station", "fw.hex"});
  ASSERT_TRUE(unnumbered.options) << unnumbered.err;
  EXPECT_FALSE(unnumbered.options->station.serial);
  EXPECT_EQ(unnumbered.options->station.retries, 2);
}

// Only the command a line names is set up: the word is found past the
// global options and their values, whatever those values are, and a word
// that names no command still gets the message of a line without one.
TEST(CliOptions, TheCommandIsFoundPastTheGlobalOptionsAndTheirValues) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> ports;
  } cases[] = {
      {{"--port", "image", "check", "f.hex"}, Action::Check, {InCurrentFolder("image")}},
      {{"--port=COM2", "--json", "image", "f.hex", "--output", "o"}, Action::Image, {"COM2"}},
      {{"--read-wait", "5", "--hold-back=6", "--quiet", "save"}, Action::Save, {}},
      {{"--trace", "ports"}, Action::Ports, {}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    ASSERT_TRUE(parsed.options) << Joined(c.args) << parsed.err;
    EXPECT_EQ(parsed.options->action, c.action) << Joined(c.args);
    EXPECT_EQ(parsed.options->ports, c.ports) << Joined(c.args);
  }
  // A file given with --config may hold any command's options.
  testing::TempFolder folder;
  const std::string config = folder.Write("line.toml", "[write]\nerase = true\n");
  const Parsed configured = Parse({"--config", config, "check", "f.hex"});
  ASSERT_TRUE(configured.options) << configured.err;
  EXPECT_EQ(configured.options->action, Action::Check);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port", "COM1", "imag", "f.hex"},
        {"--bogus", "image", "f.hex"}}) {
    const Parsed parsed = Parse(args);
    EXPECT_FALSE(parsed.options) << Joined(args);
    EXPECT_EQ(parsed.exitCode, kExitUsage) << Joined(args);
  }
}

}  // namespace
}  // namespace flashdesk::cli
