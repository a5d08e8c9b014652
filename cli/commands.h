// The tool's commands. Each one's file holds its CLI11 setup (the
// subcommand with its arguments, options and rules) and its run, which
// returns the exit status (session/exit_status.h).
#pragma once

namespace CLI {
class App;
}

namespace flashdesk::cli {

struct CommandLine;
struct CommandContext;

// info, erase, write, verify, run and read: one device job on every port.
void AddDeviceCommands(CLI::App& app, CommandLine& line);
int RunDeviceCommand(CommandContext& context);

void AddCheckCommand(CLI::App& app, CommandLine& line);
int RunCheckCommand(CommandContext& context);

void AddImageCommand(CLI::App& app, CommandLine& line);
int RunImageCommand(CommandContext& context);

void AddPortsCommand(CLI::App& app, CommandLine& line);
int RunPortsCommand(CommandContext& context);

void AddStationCommand(CLI::App& app, CommandLine& line);
int RunStationCommand(CommandContext& context);

void AddSaveCommand(CLI::App& app, CommandLine& line);
int RunSaveCommand(CommandContext& context);

void AddDatabaseCommand(CLI::App& app, CommandLine& line);
int RunDatabaseCommand(CommandContext& context);

}  // namespace flashdesk::cli
