// --config FILE: the options of a command line kept in a file, such as a
// station file beside the firmware, read by CLI11 (TOML, or INI for a name
// ending in .ini). The options given before the command go at the top, a
// command's own under its name ([station]), with the names they have on
// the command line; whatever the command line gives wins over the file.
//
// Besides CLI11's reading: a name that is no option is refused rather than
// passed over, as is a quoted value that a comment sign cut short; and a
// relative path is taken against the file's folder, for every option whose
// values are marked as paths (kPathValues, kPortValues), so that the file
// serves from any folder.
#pragma once

#include <CLI/CLI.hpp>

namespace flashdesk::cli {

// The names of the validators that mark an option's values: file paths,
// or ports (a device path, or a COM entry or an adapter's serial number,
// which stay as they are).
inline constexpr const char* kPathValues = "path";
inline constexpr const char* kPortValues = "port";

// Adds --config to `app`, the tool's whole command line.
void AddConfigFile(CLI::App& app);

}  // namespace flashdesk::cli
