#include "cli/command_line.h"

#include "cli/path_arguments.h"
#include "session/exit_status.h"

namespace flashdesk::cli {
namespace {

bool IsRuleError(const CLI::Error& error) {
  return dynamic_cast<const CLI::RequiresError*>(&error) != nullptr ||
         dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr;
}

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
  return CLI::FailureMessage::simple(app, error);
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

CLI::Validator Absolute() {
  return CLI::Validator(
      [](std::string& path) {
        path = AbsolutePath(path);
        return std::string();
      },
      "");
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
