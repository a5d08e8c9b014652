#include "cli/command_line.h"

#include <algorithm>
#include <sstream>

#include "cli/config_file.h"
#include "cli/path_arguments.h"
#include "session/exit_status.h"

namespace flashdesk::cli {
namespace {

bool IsRuleError(const CLI::Error& error) {
  return dynamic_cast<const CLI::RequiresError*>(&error) != nullptr ||
         dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr;
}

// Edits between two names, a swap of two neighbours counting as one (the
// optimal string alignment distance).
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The names close to a mistyped one: those the fewest edits away (one for a
// short name, two for a longer one), or else the one name it begins.
std::vector<std::string> Closest(const std::string& given, const std::vector<std::string>& names) {
  const size_t allowed = given.size() <= 3 ? 1 : 2;
  size_t best = allowed + 1;
  std::vector<std::string> closest;
  for (const std::string& name : names) {
    const size_t d = Distance(given, name);
    if (d < best) closest.clear();
    if (d <= std::min(best, allowed)) {
      best = d;
      closest.push_back(name);
    }
  }
  if (!closest.empty() || given.size() < 3) return closest;
  for (const std::string& name : names) {
    if (name.rfind(given, 0) == 0) closest.push_back(name);
  }
  if (closest.size() > 1) closest.clear();
  return closest;
}

std::string Joined(const std::vector<std::string>& names, const char* between) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : (i + 1 == names.size() ? between : ", ")) + names[i];
  }
  return text;
}

bool TakenBy(const CommandLine& line, const CLI::App* command, const CLI::Option* option) {
  if (option == command->get_parent()->get_help_ptr() ||
      option == command->get_parent()->get_version_ptr()) {
    return false;
  }
  const auto taken = line.globalOptions.find(command);
  if (taken == line.globalOptions.end()) return true;
  return std::find(taken->second.begin(), taken->second.end(), option->get_name()) !=
         taken->second.end();
}

// The long names a mistyped option of `command` (or of the tool, with no
// command) may have meant.
std::vector<std::string> OptionNames(const CommandLine& line, const CLI::App* tool,
                                     const CLI::App* command) {
  std::vector<std::string> names;
  const auto add = [&names](const CLI::Option* option) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  };
  if (command) {
    for (const CLI::Option* option : command->get_options()) {
      if (!option->get_lnames().empty()) add(option);
    }
  }
  for (const CLI::Option* option : tool->get_options()) {
    if (option->get_lnames().empty()) continue;
    if (!command || TakenBy(line, command, option)) add(option);
  }
  return names;
}

// A word the parse did not take: a command mistyped (no command was
// recognised), or an option no command or the tool has; with the names it
// may have meant. Empty where CLI11's own words serve.
std::string Unrecognised(const CommandLine& line, const CLI::App* tool) {
  const std::vector<std::string> left = tool->remaining(true);
  const std::vector<CLI::App*> chosen = tool->get_subcommands();
  const CLI::App* command = chosen.empty() ? nullptr : chosen.front();
  for (const std::string& word : left) {
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const std::string given = word.substr(0, word.find('='));
#ifndef FLASHDESK_CLI_SIMULATOR
      // Other builds have it, so it is named for what it is: missing here,
      // not an option some other command takes.
      if (given == "--simulate") return "--simulate is not part of this build: it has no simulator";
#endif
      const std::vector<std::string> close = Closest(given, OptionNames(line, tool, command));
      const std::string of = command ? " of " + command->get_name() : " of flashdesk-cli";
      if (close.empty()) return given + " is not an option" + of;
      return given + " is not an option" + of + "; did you mean " + Joined(close, " or ") + "?";
    }
    if (command || word.empty() || word.front() == '-') continue;
    std::vector<std::string> commands;
    for (const CLI::App* sub : tool->get_subcommands([](const CLI::App*) { return true; }))
      commands.push_back(sub->get_name());
    const std::vector<std::string> close = Closest(word, commands);
    if (close.empty())
      return word + " is not a command; the commands are " + Joined(commands, " and ");
    return word + " is not a command; did you mean " + Joined(close, " or ") + "?";
  }
  return "";
}

// A command's help: CLI11's, with the options of the tool that the command
// takes after its own.
class HelpWithToolOptions : public CLI::Formatter {
 public:
  explicit HelpWithToolOptions(const CommandLine& line) : line_(line) {}

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (app->get_parent() == nullptr || mode == CLI::AppFormatMode::Sub) {
      return Formatter::make_help(app, std::move(name), mode);
    }
    // A command of a command (database init) takes what its command takes.
    const CLI::App* command = app;
    while (command->get_parent()->get_parent() != nullptr) command = command->get_parent();
    const CLI::App* tool = command->get_parent();
    std::stringstream out;
    out << make_description(app) << make_usage(app, name) << make_positionals(app)
        << make_groups(app, mode) << make_subcommands(app, mode);
    const std::vector<const CLI::Option*> taken = tool->get_options(
        [&](const CLI::Option* option) { return TakenBy(line_, command, option); });
    if (!taken.empty()) {
      out << make_group("Options of the tool, before or after the command", false, taken);
    }
    out << '\n' << make_footer(app);
    return out.str();
  }

 private:
  const CommandLine& line_;
};

}  // namespace

UsageError::UsageError(const std::string& text) : ParseError("UsageError", text, kExitUsage) {}

std::string FailureMessage(const CommandLine& line, const CLI::App* app, const CLI::Error& error) {
  if (dynamic_cast<const UsageError*>(&error) != nullptr) {
    return std::string("flashdesk-cli: ") + error.what() + "\n";
  }
  // CLI11 names the two options of a broken rule; the tool's words say what
  // to do instead.
  if (IsRuleError(error)) {
    for (auto rule = line.ruleWords.rbegin(); rule != line.ruleWords.rend(); ++rule) {
      if (rule->broken()) return "flashdesk-cli: " + rule->text + "\n";
    }
  }
  // A word nothing took: a command or option mistyped, answered with what
  // it may have meant.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
      dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (const std::string text = Unrecognised(line, app); !text.empty()) {
      return "flashdesk-cli: " + text + "\nRun with --help for more information.\n";
    }
  }
  return CLI::FailureMessage::simple(app, error);
}

void TakesGlobalOptions(CLI::App& sub, CommandLine& line, std::vector<std::string> names) {
  line.globalOptions[&sub] = std::move(names);
}

std::shared_ptr<CLI::Formatter> CommandHelp(const CommandLine& line) {
  return std::make_shared<HelpWithToolOptions>(line);
}

void Chooses(CLI::App& sub, CommandLine& line, Action action, JobCommand command) {
  Options& o = line.options;
  sub.preparse_callback([&o, action, command](size_t) {
    o.action = action;
    o.command = command;
  });
}

CLI::Validator Refuse(std::function<std::string(const std::string&)> refusal) {
  return CLI::Validator(
      [refusal](std::string& value) {
        if (const std::string why = refusal(value); !why.empty()) throw UsageError(why);
        return std::string();
      },
      "");
}

CLI::Validator WholeNumber() {
  return CLI::Validator(
      [](std::string& value) {
        long long number = 0;
        return CLI::detail::lexical_cast(value, number) ? std::string()
                                                        : value + " is not a number";
      },
      "");
}

CLI::Validator Absolute() {
  return CLI::Validator(
      [](std::string& path) {
        path = AbsolutePath(path);
        return std::string();
      },
      "", kPathValues);
}

CLI::Validator NeedsFileName(const std::string& what) {
  return Refuse([what](const std::string& name) {
    return name.empty() ? what + " needs a file name to write; an empty one was given"
                        : std::string();
  });
}

CLI::Option* HexFileArgument(CLI::App& sub, CommandLine& line, const char* help) {
  return sub.add_option("file", line.options.file, help)->required()->transform(Absolute());
}

}  // namespace flashdesk::cli
