// info, erase, write, verify, run and read: one device job on each port
// given, one thread per port when there are several, and a result line
// (and a JSON result) per device.
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/device_ports.h"
#include "cli/image_import.h"
#include "cli/saved_choices.h"
#include "client/trace_link.h"
#include "platform/output_file.h"
#include "platform/port_thread.h"
#include "platform/timestamp.h"
#include "production/sha256.h"
#include "session/exit_status.h"

namespace flashdesk::cli {
namespace {

void NoArguments(CLI::App&, CommandLine&) {}

void HexFileOnly(CLI::App& sub, CommandLine& line) { HexFileArgument(sub, line); }

// Flash takes a write only where it is erased, so a write erases first;
// --erase, which asked for that before it was the default, still does.
void WriteArguments(CLI::App& sub, CommandLine& line) {
  Options& o = line.options;
  HexFileArgument(sub, line);
  CLI::Option* erase = sub.add_flag_callback(
      "--erase", [&o] { o.eraseFirst = true; }, "erase the flash first (the default)");
  CLI::Option* noErase =
      sub.add_flag_callback(
             "--no-erase", [&o] { o.eraseFirst = false; },
             "write without erasing first: the flash must already be erased where the image goes")
          ->excludes(erase);
  line.ruleWords.push_back({[erase, noErase] { return erase->count() > 0 && noErase->count() > 0; },
                            "write: --erase and --no-erase ask for opposites; give one of them"});
}

void ReadArguments(CLI::App& sub, CommandLine& line) {
  Options& o = line.options;
  HexFileArgument(sub, line, "the HEX file to write")->check(NeedsFileName("read"));
  sub.add_option("--size", o.readSize,
                 "bytes to read, rounded up to whole words (default: the whole flash)")
      ->check(WholeNumber())
      ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()));
  sub.add_flag("--keep-blank", o.keepBlankRecords,
               "also write the records whose bytes are all 0xFF (erased flash), which are left "
               "out otherwise; the file then imports to the same image");
  sub.callback([&o] {
    if (o.ports.size() > 1) throw UsageError("read takes one port: each device needs its own file");
  });
}

struct DeviceCommand {
  const char* name;
  const char* help;
  JobCommand command;
  void (*declare)(CLI::App& sub, CommandLine& line);
};

constexpr DeviceCommand kDeviceCommands[] = {
    {"info", "connect and show the version, flash size, device id and name", JobCommand::Info,
     NoArguments},
    {"erase", "erase the program flash", JobCommand::Erase, NoArguments},
    {"write", "erase the flash, write FILE into the device, then verify and confirm it",
     JobCommand::Write, WriteArguments},
    {"verify", "compare the device's flash with FILE", JobCommand::Verify, HexFileOnly},
    {"run", "start the user application", JobCommand::Run, NoArguments},
    {"read", "read the flash back into the Intel HEX file FILE", JobCommand::Read, ReadArguments},
};

bool NeedsImage(JobCommand command) {
  return command == JobCommand::Write || command == JobCommand::Verify;
}

JobOutcome RunOnPort(CommandContext& context, const JobRequest& request, const std::string& port,
                     int slot, bool gang) {
  RaisePortThread();
  const Options& o = context.options;
  WindowStyle style{gang ? "[" + port + "] " : "", o.quiet, true};
  TerminalWindow window(context.console, slot, style);
  if (!o.trace) return RunDeviceJob(request, port, context.link, context.settings, window);
  TraceLink traced(
      context.link, [&context](const std::string& line) { context.console.TraceLine(line); },
      style.prefix);
  return RunDeviceJob(request, port, traced, context.settings, window);
}

std::vector<JobOutcome> RunOnPorts(CommandContext& context, const JobRequest& request,
                                   const std::vector<std::string>& ports) {
  std::vector<JobOutcome> results(ports.size());
  if (ports.size() == 1) {
    results[0] = RunOnPort(context, request, ports[0], 0, false);
    return results;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ports.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = RunOnPort(context, request, ports[i], static_cast<int>(i), true); });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

// "PORT: OK (SUCCESS) 4096 bytes in 1.2 s, 3.3 KiB/s" or
// "PORT: FAILED (No Comms...) exit 5: why".
std::string ResultLine(const JobOutcome& result, const std::string& port) {
  const bool ok = result.Succeeded();
  std::string line = port;
  line.append(ok ? ": OK (" : ": FAILED (").append(result.statusText).append(")");
  if (ok && result.bytes > 0) {
    line.append(" ").append(std::to_string(result.bytes)).append(" bytes in ");
    line.append(FormatSeconds(result.seconds));
    if (result.seconds > 0) line.append(", ").append(FormatRate(result.bytes / result.seconds));
  }
  if (!ok) {
    line.append(" exit ").append(std::to_string(ExitStatusOf(result)));
    if (!result.detail.empty()) line.append(": ").append(result.detail);
  }
  return line;
}

// What a script reads of one device's job.
JsonObject ResultJson(const CommandContext& context, const JobOutcome& result,
                      const std::string& port, const std::string& startTime) {
  const Options& o = context.options;
  // The simulated device's pseudo-terminal is a name of this run alone: the
  // JSON names it as the text does.
  return {{"time", startTime},
          {"port", o.simulate ? port : result.port},
          {"command", JobCommandName(o.command)},
          {"ok", result.Succeeded()},
          {"exit", static_cast<int>(ExitStatusOf(result))},
          {"outcome", result.statusText},
          {"detail", result.detail},
          {"failure", FailureText(result)},
          {"version", result.version},
          {"flashSize", result.flashSize},
          {"deviceId", result.deviceId},
          {"deviceName", result.deviceName},
          {"bytes", result.bytes},
          {"seconds", JsonSeconds(result.seconds)},
          {"steps", StepNames(result.steps)}};
}

// A line and a JSON result per device; returns the status of the first
// device that failed, in the order given, or kExitOk.
int Report(CommandContext& context, const std::vector<JobOutcome>& results,
           const ImportedImage& imported, const std::string& startTime) {
  const Options& o = context.options;
  const bool gang = results.size() > 1;
  int exitCode = kExitOk;
  for (const JobOutcome& result : results) {
    const bool failed = !result.Succeeded();
    if (failed && exitCode == kExitOk) exitCode = ExitStatusOf(result);
    // One line per device: always in gang mode; for one device the
    // summary of a success, or the reason of a failure (also when quiet).
    const std::string port = o.simulate            ? "simulated device"
                             : result.port.empty() ? "\"\""
                                                   : result.port;
    if (gang || failed || !o.quiet) {
      if (gang || failed || result.bytes > 0) context.console.Line(ResultLine(result, port));
    }
    JsonObject object = ResultJson(context, result, port, startTime);
    // The fingerprint of the image written or compared, as the production
    // log gives it.
    if (NeedsImage(o.command)) {
      const FlashImage& image = imported.image;
      object["sha256"] =
          Sha256Hex(image.ProgramImage.data(), static_cast<size_t>(ImageLength(image)));
      if (!imported.warnings.empty()) object["warnings"] = imported.warnings;
    }
    context.Json(std::move(object));
  }
  return exitCode;
}

}  // namespace

void AddDeviceCommands(CLI::App& app, CommandLine& line) {
  for (const DeviceCommand& entry : kDeviceCommands) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.help);
    Chooses(*sub, line, Action::Device, entry.command);
    TakesGlobalOptions(*sub, line, kDeviceOptions);
    entry.declare(*sub, line);
  }
}

int RunDeviceCommand(CommandContext& context) {
  const Options& o = context.options;
  const char* name = JobCommandName(o.command);
  ImportedImage imported;
  if (NeedsImage(o.command)) {
    imported = ImportImage(context);
    if (imported.exitCode != kExitOk) {
      return ReportNoDeviceRun(context, name, imported.exitCode, imported.statusText,
                               imported.problem);
    }
  }
  // What a read brings back would be lost on an output it cannot write:
  // that is found before the device is read.
  if (o.command == JobCommand::Read) {
    if (const std::string problem = OutputFileProblem(o.file); !problem.empty()) {
      const std::string error = "cannot write " + problem;
      context.Failure(error);
      return ReportNoDeviceRun(context, name, kExitFileError, "", error);
    }
  }
  const int32_t bitRate = ChosenBitRate(o, context.settings);
  DevicePorts ports;
  if (!ports.Choose(context, bitRate)) {
    return ReportNoDeviceRun(context, name, kExitUsage, imported.statusText, ports.Problem());
  }

  JobRequest request;
  request.command = o.command;
  request.image = &imported.image;
  request.eraseFirst = o.eraseFirst;
  request.outputPath = o.file;
  request.readSize = o.readSize;
  request.keepErasedRecords = o.keepBlankRecords;
  request.bitRate = bitRate;
  request.readWaitMs = o.readWaitMs.value_or(0);
  request.waitForArrival = request.readWaitMs == 0;
  request.holdBackMs = o.holdBackMs;

  const std::string startTime = UtcTimestamp();
  const std::vector<JobOutcome> results = RunOnPorts(context, request, ports.Names());
  return Report(context, results, imported, startTime);
}

}  // namespace flashdesk::cli
