// What every command runs with: the options as parsed, the settings file,
// the terminal and the tool's own window on it, and the link library (bound
// at its first call); and the tool's lines beside what a window shows: a
// JSON result (--json) and a failure.
#pragma once

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/terminal_window.h"
#include "client/link.h"
#include "settings/settings.h"

namespace flashdesk::cli {

struct CommandContext {
  explicit CommandContext(const Options& given);
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // The object as one line on standard output, with --json; the tool's
  // version goes last.
  void Json(JsonObject object) const;
  // "flashdesk-cli: TEXT" on standard error.
  void Failure(const std::string& text);
  // Says once, before the settings are used, that the file is there but
  // cannot be used, and what is read instead.
  void CheckSettings();

  const Options& options;
  SettingsFile settings;
  std::string settingsProblem;  // empty while the settings file is usable
  // Standard output, or standard error while standard output carries JSON.
  std::FILE* textStream;
  Console console;
  TerminalWindow window;  // the tool's own lines, without a device's prefix
  BoundLink link;
};

// A device command that ended before any device was tried (no image, no
// port, an output it cannot write) still gives a script its one result,
// with the reason; returns `exitCode`.
int ReportNoDeviceRun(const CommandContext& context, const char* command, int exitCode,
                      const std::string& statusText, const std::string& error);

}  // namespace flashdesk::cli
