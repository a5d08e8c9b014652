// check FILE: the HEX check's result code and what it means.
#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/hex_meanings.h"
#include "image/hex_file.h"
#include "session/exit_status.h"

namespace flashdesk::cli {

void AddCheckCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand("check", "check the HEX file FILE and show the result code");
  Chooses(*sub, line, Action::Check);
  HexFileArgument(*sub, line);
}

int RunCheckCommand(CommandContext& context) {
  const std::string& file = context.options.file;
  const int16_t code = CheckHexFile(file);
  const int exitCode = code == kHexAccepted ? kExitOk : kExitBadHex;
  context.window.Say(std::to_string(code) + ": " + HexMeaningOf(code));
  context.Json({{"command", "check"},
                {"file", file},
                {"result", code},
                {"meaning", HexMeaningOf(code)},
                {"exit", exitCode}});
  return exitCode;
}

}  // namespace flashdesk::cli
