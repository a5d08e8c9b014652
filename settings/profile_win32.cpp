// The profile layer on Windows: the system's own profile functions, which
// give the INI behaviour the settings file is defined by. A write is made
// under the lock on FILE.lock, as on other systems, so that two programs
// saving at the same moment both keep their value.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/file_lock.h"
#include "settings/profile.h"

namespace flashdesk {

uint32_t ProfileReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue, char* buffer, uint32_t bufferSize,
                           const std::string& path) {
  if (buffer == nullptr || bufferSize == 0) {
    return 0;
  }
  return GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                                  bufferSize, path.c_str());
}

int32_t ProfileWriteString(const std::string& section, const std::string& key,
                           const std::string& value, const std::string& path) {
  const FileLock lock(path + ".lock");
  if (!lock.Held()) return 0;
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) ? 1
                                                                                               : 0;
}

}  // namespace flashdesk
