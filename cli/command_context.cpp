/*
 * Builds what a command runs with and keeps its output apart: with --json the text stream is
 * standard error, which leaves standard output to the JSON lines.
 */
#include "cli/command_context.h"

#include <utility>

#include "platform/terminal.h"
#include "session/tool_version.h"

namespace flashdesk::cli {
namespace {

// The tool's own window has no slot in the progress block of the devices.
constexpr int kToolSlot = -1;

}  // namespace

// Members are initialised in the order the struct declares them, so textStream must stay declared
// ahead of console, which reads it, and console ahead of window.
CommandContext::CommandContext(const Options& given)
    : options(given),
      settings(SettingsFile::ForProgram(kSettingsBaseName)),
      textStream(given.json ? stderr : stdout),
      console(textStream, stderr, !given.quiet && EnableCursorMovement(textStream)),
      window(console, kToolSlot, WindowStyle{"", given.quiet, false}) {}

void CommandContext::Json(JsonObject object) const {
  if (options.json) {
    object["toolVersion"] = kToolVersion;
    std::printf("%s\n", JsonLine(std::move(object)).c_str());
  }
  // This runs without --json too, when standard output is the text stream.
  std::fflush(stdout);
}

void CommandContext::Failure(const std::string& text) {
  console.TraceLine("flashdesk-cli: " + text);
}

void CommandContext::CheckSettings() {
  settingsProblem = settings.Problem();
  if (!settingsProblem.empty()) Failure(settingsProblem);
}

int ReportNoDeviceRun(const CommandContext& context, const char* command, int exitCode,
                      const std::string& statusText, const std::string& error) {
  context.Json({{"command", command},
                {"ok", false},
                {"exit", exitCode},
                {"outcome", statusText},
                {"error", error}});
  return exitCode;
}

}  // namespace flashdesk::cli
