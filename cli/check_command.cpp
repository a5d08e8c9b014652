// check FILE: the HEX check's result code and what it means, where a
// refused file went wrong, and what of an accepted one the device would not
// get: data outside program flash is named, and a file with none in it
// fails as writing it would.
#include <utility>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/hex_meanings.h"
#include "cli/image_import.h"
#include "image/hex_file.h"
#include "production/sha256.h"
#include "session/exit_status.h"

namespace flashdesk::cli {

void AddCheckCommand(CLI::App& app, CommandLine& line) {
  CLI::App* sub = app.add_subcommand("check", "check the HEX file FILE and show the result code");
  Chooses(*sub, line, Action::Check);
  TakesGlobalOptions(*sub, line, kOutputOptions);
  HexFileArgument(*sub, line);
}

int RunCheckCommand(CommandContext& context) {
  const std::string& file = context.options.file;
  // The import's pass is the check's, and tells where the data goes; its
  // window's message box is the window's, not the check's.
  TerminalWindow silent(context.console, -1, WindowStyle{"", true, false});
  FlashImage image;
  HexFindings findings;
  const int16_t code = ImportHexFile(image, file, silent, findings);
  const bool accepted = code == kHexAccepted;
  context.window.Say(std::to_string(code) + ": " +
                     (accepted ? HexMeaningOf(code) : HexFaultText(code, findings.fault)));
  std::string error;
  std::vector<std::string> warnings;
  if (!accepted) {
    error = RefusalText(file, code, findings);
  } else {
    warnings = WarnOfFindings(context, file, findings);
    if (findings.extent == 0) {
      error = file + ": " + NoFlashDataText();
      context.Failure(error);
    }
  }
  const int exitCode = error.empty() ? kExitOk : kExitBadHex;
  JsonObject json = {{"command", "check"},
                     {"file", file},
                     {"result", code},
                     {"meaning", HexMeaningOf(code)},
                     {"exit", exitCode}};
  if (!error.empty()) json["error"] = error;
  if (!warnings.empty()) json["warnings"] = warnings;
  if (error.empty()) {
    json["sha256"] = Sha256Hex(image.ProgramImage.data(), static_cast<size_t>(ImageLength(image)));
  }
  context.Json(std::move(json));
  return exitCode;
}

}  // namespace flashdesk::cli
