// flashdesk-cli: the boot loader's commands from a terminal or a script.
#include <algorithm>
#include <iterator>

#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "platform/failed_writes.h"

namespace {

using namespace flashdesk::cli;

struct CommandRun {
  Action action;
  int (*run)(CommandContext& context);
  bool readsSettings;  // the file commands (check, image) have no use for them
};

constexpr CommandRun kCommandRuns[] = {
    {Action::Device, RunDeviceCommand, true},      {Action::Check, RunCheckCommand, false},
    {Action::Image, RunImageCommand, false},       {Action::Ports, RunPortsCommand, true},
    {Action::Station, RunStationCommand, true},    {Action::Save, RunSaveCommand, true},
    {Action::Database, RunDatabaseCommand, false},
};

}  // namespace

int main(int argc, char** argv) {
  // A file size limit or a reader that went away fails a write; it does
  // not end the program in the middle of a board or a file.
  flashdesk::TakeFailedWritesAsErrors();
  int exitCode = 0;
  const auto options = ParseCommandLine(argc, argv, exitCode);
  if (!options) return exitCode;
  CommandContext context(*options);
  const auto* command =
      std::find_if(std::begin(kCommandRuns), std::end(kCommandRuns),
                   [&](const CommandRun& c) { return c.action == options->action; });
  if (command->readsSettings) context.CheckSettings();
  return command->run(context);
}
