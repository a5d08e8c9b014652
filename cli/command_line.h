// What the commands' CLI11 setups build on: the values the parse fills in,
// the options one command's rules refer to, the tool's own words for a rule
// that is broken, and the checks of values that several commands share.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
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
};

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

// File paths come back absolute, taken against the caller's folder.
CLI::Validator Absolute();

// An empty output name, which would otherwise reach the file system as ""
// and fail there with no reason worth showing, refused as `what`'s.
CLI::Validator NeedsFileName(const std::string& what);

// The HEX file a command reads (or, for read, writes): its one argument.
CLI::Option* HexFileArgument(CLI::App& sub, CommandLine& line,
                             const char* help = "the Intel HEX file");

}  // namespace flashdesk::cli
