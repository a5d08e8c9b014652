// Which settings file a program uses, and the file checks that go with it.
//
// Beside the program (a build folder, a portable copy) the settings file is
// ProgramDir()/NAME.INI, read and written there. An installed program (its
// folder holds no settings file and the installed default lies in the data
// folder of its prefix), or one whose folder cannot be written, uses the
// user's own file $XDG_CONFIG_HOME/flashdesk/NAME.INI (else
// ~/.config/flashdesk/NAME.INI). Until the first write creates that file
// from the default, the default is read; afterwards a key the user's file
// lacks still comes from the default. Windows keeps the file beside the
// program.
#pragma once

#include <string>

namespace flashdesk {

struct SettingsPlace {
  // The file read first and written.
  std::string file;
  // Read for what `file` lacks, and copied by the first write; empty when
  // the file beside the program is used.
  std::string defaults;
};

// Where the program's settings named baseName + ".INI" live.
SettingsPlace LocateSettings(const std::string& baseName);

// The user's settings folder: $XDG_CONFIG_HOME/flashdesk when that is an
// absolute path, else ~/.config/flashdesk; empty when there is no home.
std::string UserSettingsFolder();

// Creates `file` (and its folder, private to the user) as a copy of
// `defaults`, unless it exists. Never replaces a file that is there, also
// when another program creates it at the same moment. True when the file
// exists afterwards.
bool CreateSettingsFromDefaults(const std::string& file, const std::string& defaults);

}  // namespace flashdesk
