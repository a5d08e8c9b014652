// The settings file beside the program: the saved port and bit rate, the
// table of device names, and (on Linux) the device path of each COM entry.
// Nothing is cached: every call reads or writes the file anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flashdesk {

inline constexpr const char* kSectionSaved = "VERURUVIDE";
inline constexpr const char* kKeyPortIndex = "portindex";
inline constexpr const char* kKeyBitRateIndex = "bitrateindex";
inline constexpr const char* kSectionDevices = "DEVICELIST";
// Linux only: COMn=/dev/... maps a port entry to a device path.
inline constexpr const char* kSectionPorts = "PORTS";

// A value is read back as at most this many characters.
inline constexpr size_t kSettingMaxChars = 19;

// The program's folder, its file name without extension, then ".INI".
std::string DefaultSettingsPath();
// The program's folder, then baseName + ".INI" (flashdesk-cli reads
// flashdesk.INI, the window's file).
std::string SettingsPathFor(const std::string& baseName);

// Whether the settings file can be read, and if not, why in words.
enum class SettingsAccess { Readable, Missing, NotAFile, Unreadable };
struct SettingsState {
  SettingsAccess access = SettingsAccess::Readable;
  std::string reason;  // "is a named pipe, not a file", "cannot be read (Permission denied)"
};

class SettingsFile {
 public:
  explicit SettingsFile(std::string path);
  // The file beside the running program.
  static SettingsFile BesideProgram();
  // The file baseName + ".INI" in the program's folder.
  static SettingsFile Named(const std::string& baseName);

  // The value, cut to 19 characters; empty for a missing file, section or key.
  std::string ReadSetting(const std::string& section, const std::string& key) const;
  // The same with a longer cut, for values such as device paths.
  std::string ReadSettingText(const std::string& section, const std::string& key,
                              size_t maxChars) const;
  // Writes value under key in section, creating what is missing; the file is
  // replaced atomically. Nonzero on success, 0 (file unchanged) on failure.
  int32_t WriteSetting(const std::string& value, const std::string& section,
                       const std::string& key) const;

  // Only a regular file is read; anything else, and a file that cannot be
  // opened, reads as missing values. This says which of those it is.
  SettingsState State() const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The same on the file beside the program.
std::string ReadSetting(const std::string& section, const std::string& key);
int32_t WriteSetting(const std::string& value, const std::string& section, const std::string& key);

}  // namespace flashdesk
