// What the command line's paths and port names mean on this system.
#pragma once

#include <string>

namespace flashdesk::cli {

// The path taken against the current folder, in its normal form; an empty
// path stays empty.
std::string AbsolutePath(const std::string& path);

// Two device paths naming one device (a link and its target). Port names
// are mapped when they are opened and are not looked at.
bool SameDevice(const std::string& a, const std::string& b);

// A name written as a COM entry that this system does not take as one and
// that is no file either (COM0, COM10 on Linux).
bool IsUnknownComName(const std::string& port);

// What --port takes on this system, for its help.
const char* PortOptionHelp();

// Where the settings file is on this system and what it holds, for the
// help's footer: lines ending in a line end.
const char* SettingsPlaceHelp();

}  // namespace flashdesk::cli
