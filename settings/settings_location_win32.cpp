// The settings file's place on Windows: always beside the program, as the
// Windows profile functions read and write it.
#include "platform/program_path.h"
#include "settings/settings_location.h"

namespace flashdesk {

std::string UserSettingsFolder() { return ""; }

SettingsPlace LocateSettings(const std::string& baseName) {
  return {ProgramDir() + "\\" + baseName + ".INI", ""};
}

bool CreateSettingsFromDefaults(const std::string& file, const std::string&) {
  return !file.empty();
}

}  // namespace flashdesk
