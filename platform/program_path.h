// Where the running program lives: its full path and its folder. The settings
// file and the link library are looked for there.
#pragma once

#include <string>

namespace flashdesk {

// Full path of the running executable.
std::string ProgramPath();
// Folder of the running executable, without a trailing separator.
std::string ProgramDir();

}  // namespace flashdesk
