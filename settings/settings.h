// The settings file: the saved port and bit rate, the table of device names,
// and (on Linux) the device path of each COM entry. It lies beside the
// program, or for an installed program in the user's configuration folder
// over the installed default (settings_location.h). Nothing is cached: every
// call reads or writes the file anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flashdesk {

inline constexpr const char* kSectionSaved = "VERURUVIDE";
inline constexpr const char* kKeyPortIndex = "portindex";
inline constexpr const char* kKeyBitRateIndex = "bitrateindex";
// The windows' wait in milliseconds before the verify reads a block's reply
// (0 to 300); without it, or with a value that is not one, they wait 300.
inline constexpr const char* kKeyReadWait = "readwait";
inline constexpr const char* kSectionDevices = "DEVICELIST";
// Linux only: COMn=/dev/... maps a port entry to a device path.
inline constexpr const char* kSectionPorts = "PORTS";
// The window's file dialog opens in the folder of the last HEX file chosen,
// kept beside the saved port and bit rate; read with kFolderMaxChars.
inline constexpr const char* kKeyLastFolder = "lastfolder";
inline constexpr size_t kFolderMaxChars = 4096;

// A value is read back as at most this many characters.
inline constexpr size_t kSettingMaxChars = 19;

// The program's folder, its file name without extension, then ".INI".
std::string DefaultSettingsPath();
// The program's folder, then baseName + ".INI" (flashdesk-cli reads
// flashdesk.INI, the window's file).
std::string SettingsPathFor(const std::string& baseName);

// Whether the settings file can be read, and if not, why in words.
enum class SettingsAccess { Readable, Missing, NotAFile, Unreadable, Damaged };
struct SettingsState {
  SettingsAccess access = SettingsAccess::Readable;
  std::string reason;  // "is a named pipe, not a file", "cannot be read (Permission denied)"
};
// The state of the file at `path`: only a regular text file is read (a
// file holding NUL bytes is Damaged, as a crash leaves it).
SettingsState SettingsStateOf(const std::string& path);
// Readable, or Missing (a file not made yet).
bool Usable(const SettingsState& state);

class SettingsFile {
 public:
  // The file at `path`; with `defaults`, a key the file lacks (or every key,
  // while the file is missing or unusable) is read from there, and the first
  // write creates the file as a copy of it.
  explicit SettingsFile(std::string path, std::string defaults = "");
  // The file beside the running program.
  static SettingsFile BesideProgram();
  // The file baseName + ".INI" in the program's folder.
  static SettingsFile Named(const std::string& baseName);
  // The running program's settings: beside it, or the user's own file over
  // the installed default (LocateSettings). The program's own name, or
  // baseName + ".INI".
  static SettingsFile ForProgram();
  static SettingsFile ForProgram(const std::string& baseName);

  // The value, cut to 19 characters; empty for a missing file, section or key.
  std::string ReadSetting(const std::string& section, const std::string& key) const;
  // The same with a longer cut, for values such as device paths.
  std::string ReadSettingText(const std::string& section, const std::string& key,
                              size_t maxChars) const;
  // Writes value under key in section, creating what is missing; the file is
  // replaced atomically. Nonzero on success, 0 (file unchanged) on failure,
  // also while the file is unusable (Problem), so that it stays as it is.
  int32_t WriteSetting(const std::string& value, const std::string& section,
                       const std::string& key) const;

  // Only a regular file is read; anything else, and a file that cannot be
  // opened or is damaged, reads as missing values (or as the defaults). This
  // says which of those it is.
  SettingsState State() const;

  // Why the file (or the defaults under it) cannot be used and what is read
  // instead, as a sentence ("the settings file P is a folder, not a regular
  // file: its values are not used"); empty when all is well, also while the
  // file is not made yet.
  std::string Problem() const;

  const std::string& Path() const { return path_; }
  const std::string& Defaults() const { return defaults_; }

 private:
  std::string Read(const std::string& section, const std::string& key, size_t maxChars) const;

  std::string path_;
  std::string defaults_;
};

// The same on the running program's settings (SettingsFile::ForProgram).
std::string ReadSetting(const std::string& section, const std::string& key);
int32_t WriteSetting(const std::string& value, const std::string& section, const std::string& key);

}  // namespace flashdesk
