// What the commands' CLI11 setups build on: the values the parse fills in,
// the options one command's rules refer to, the tool's own words for a rule
// that is broken, and the checks of values that several commands share.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"

namespace flashdesk::cli {

// The tool's own words for a rule declared with CLI11's `needs` or
// `excludes`, shown in place of CLI11's when the options as given break it.
struct RuleWords {
  std::function<bool()> broken;
  std::string text;  // without the program's name
};

struct CommandLine {
  Options options;
  CLI::Option* simulate = nullptr;  // --simulate, which some commands exclude
  // Searched from the last declared: a command's rules before those of the
  // options given before it.
  std::vector<RuleWords> ruleWords;
  // The options given before the command (or after it) that each command
  // takes, by name, as its --help lists them; a command not listed takes
  // them all.
  std::map<const CLI::App*, std::vector<std::string>> globalOptions;
};

// The options before the command that the commands without a device take,
// and those that the device commands take.
inline const std::vector<std::string> kOutputOptions = {"--json", "--quiet"};
inline const std::vector<std::string> kDeviceOptions = {
    "--port", "--baud", "--simulate", "--trace", "--json", "--quiet", "--read-wait", "--hold-back"};

// Says which options given before the command `sub` takes (shown in its
// --help beside its own).
void TakesGlobalOptions(CLI::App& sub, CommandLine& line, std::vector<std::string> names);

// The help of a command: its own options, then those of the tool it takes.
std::shared_ptr<CLI::Formatter> CommandHelp(const CommandLine& line);

// A refusal in the tool's own words, raised through CLI11 so that it ends
// the parse as CLI11's own errors do.
class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(const std::string& text);
};

// The message of a parse that ended in `error`: the tool's words for its
// own refusals and for the rules it words itself, CLI11's for the rest.
std::string FailureMessage(const CommandLine& line, const CLI::App* app, const CLI::Error& error);

// Makes the parse run `action` (and, for a device command, `command`) when
// the subcommand is given.
void Chooses(CLI::App& sub, CommandLine& line, Action action,
             JobCommand command = JobCommand::Info);

// A check of each value given: `refusal` says what is wrong with it, or
// nothing when it is fine.
CLI::Validator Refuse(std::function<std::string(const std::string&)> refusal);

// A value that is not a whole number, refused as "9600x is not a number"
// (before a range check, which would call it out of range).
CLI::Validator WholeNumber();

// File paths come back absolute, taken against the caller's folder (in a
// --config file: against the file's).
CLI::Validator Absolute();

// An empty output name, which would otherwise reach the file system as ""
// and fail there with no reason worth showing, refused as `what`'s.
CLI::Validator NeedsFileName(const std::string& what);

// The HEX file a command reads (or, for read, writes): its one argument.
CLI::Option* HexFileArgument(CLI::App& sub, CommandLine& line,
                             const char* help = "the Intel HEX file");

}  // namespace flashdesk::cli
