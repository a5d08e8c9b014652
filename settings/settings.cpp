/*
 * Reads and writes single values of an INI file, which may lie over a second file of defaults.
 * Paths come from the program's own location or from LocateSettings; a read or write first judges
 * the file with SettingsStateOf and only then goes to the profile layer. A SettingsFile keeps just
 * its two paths, so a change on disk shows at the next call. An unusable file turns a read to the
 * defaults or an empty string and makes a write return 0, while Problem puts the cause into words.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_kind.h"
#include "platform/program_path.h"
#include "settings/profile.h"
#include "settings/settings_location.h"

namespace flashdesk {
namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif
constexpr const char* kSettingsExtension = ".INI";

// The reader hands the profile layer a buffer of this many blanks while
// declaring only kSettingMaxChars + 1 of them; the copy stops at the first NUL.
constexpr size_t kReadBufferBlanks = 54;

// What a read gives for a missing key when it must be told from an empty
// value: no value holds a line feed.
constexpr const char* kMissingKey = "\n";

std::string ReadCut(const std::string& path, const std::string& section, const std::string& key,
                    size_t maxChars, const char* missing = "") {
  // One cell more than maxChars is for the NUL. A cut of 19 declares 20 cells of a 54-cell buffer;
  // a cut of 4096 needs the buffer to grow to 4097, or the copy could run past its end.
  std::vector<char> buffer(std::max(kReadBufferBlanks, maxChars + 1), ' ');
  ProfileReadString(section, key, missing, buffer.data(), static_cast<uint32_t>(maxChars + 1),
                    path);
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

namespace fs = std::filesystem;

}  // namespace

// Missing counts as usable because reading such a file just gives the default, and the first write
// creates it.
bool Usable(const SettingsState& state) {
  return state.access == SettingsAccess::Readable || state.access == SettingsAccess::Missing;
}

SettingsState SettingsStateOf(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // This test comes before the one on error, since status() may set error for a missing file too.
  // An empty path also counts as Missing, which Problem relies on.
  if (path.empty() || status.type() == fs::file_type::not_found) {
    return {SettingsAccess::Missing, "does not exist"};
  }
  if (error) return {SettingsAccess::Unreadable, "cannot be read (" + error.message() + ")"};
  // The type must be known before fopen: opening a named pipe for reading would wait for a writer.
  if (status.type() != fs::file_type::regular) {
    const char* kind = FileKindName(status.type());
    return {SettingsAccess::NotAFile,
            kind ? std::string("is ") + kind + ", not a regular file" : "is not a regular file"};
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    return {SettingsAccess::Unreadable,
            std::string("cannot be read (") + std::strerror(errno) + ")"};
  }
  // No text holds a NUL byte; a file zeroed by a crash does.
  char chunk[8192];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (std::memchr(chunk, '\0', n) != nullptr) {
      return {SettingsAccess::Damaged, "holds NUL bytes, as a file cut short by a crash does"};
    }
  }
  // fread returns 0 both at the end and on a failure, so only ferror tells a whole read from a
  // broken one. An empty file passes as Readable.
  if (std::ferror(file.get())) return {SettingsAccess::Unreadable, "cannot be read"};
  return {};
}

SettingsState SettingsFile::State() const { return SettingsStateOf(path_); }

std::string SettingsPathFor(const std::string& baseName) {
  return ProgramDir() + kPathSeparator + baseName + kSettingsExtension;
}

// stem() drops only the last extension: flashdesk.exe gives flashdesk.INI, and tool-1.2 gives
// tool-1.INI.
std::string DefaultSettingsPath() {
  return SettingsPathFor(std::filesystem::path(ProgramPath()).stem().string());
}

SettingsFile::SettingsFile(std::string path, std::string defaults)
    : path_(std::move(path)), defaults_(std::move(defaults)) {}

SettingsFile SettingsFile::BesideProgram() { return SettingsFile(DefaultSettingsPath()); }

SettingsFile SettingsFile::Named(const std::string& baseName) {
  return SettingsFile(SettingsPathFor(baseName));
}

SettingsFile SettingsFile::ForProgram() {
  return ForProgram(std::filesystem::path(ProgramPath()).stem().string());
}

SettingsFile SettingsFile::ForProgram(const std::string& baseName) {
  SettingsPlace place = LocateSettings(baseName);
  return SettingsFile(std::move(place.file), std::move(place.defaults));
}

std::string SettingsFile::Read(const std::string& section, const std::string& key,
                               size_t maxChars) const {
  const bool usable = Usable(State());
  if (defaults_.empty()) return usable ? ReadCut(path_, section, key, maxChars) : std::string();
  if (usable) {
    // The marker keeps a key that is present but empty apart from a missing one: the empty value
    // is returned as it is, and only a missing key falls through to the defaults.
    std::string value = ReadCut(path_, section, key, maxChars, kMissingKey);
    if (value != kMissingKey) return value;
  }
  if (!Usable(SettingsStateOf(defaults_))) return "";
  return ReadCut(defaults_, section, key, maxChars);
}

std::string SettingsFile::ReadSetting(const std::string& section, const std::string& key) const {
  return Read(section, key, kSettingMaxChars);
}

std::string SettingsFile::ReadSettingText(const std::string& section, const std::string& key,
                                          size_t maxChars) const {
  return Read(section, key, maxChars);
}

int32_t SettingsFile::WriteSetting(const std::string& value, const std::string& section,
                                   const std::string& key) const {
  if (!Usable(State())) return 0;
  // On POSIX systems this copies the defaults before the value is set, and leaves an existing file
  // alone. With an empty path_ it fails, so nothing is written.
  if (!defaults_.empty() && !CreateSettingsFromDefaults(path_, defaults_)) return 0;
  // The value comes first in WriteSetting but last here; all are strings, so the compiler would
  // not notice a swap.
  return ProfileWriteString(section, key, value, path_);
}

std::string SettingsFile::Problem() const {
  const SettingsState own = State();
  if (Usable(own)) {
    if (defaults_.empty()) return "";
    const SettingsState shipped = SettingsStateOf(defaults_);
    if (!Usable(shipped)) {
      return "the settings file " + defaults_ + " " + shipped.reason + ": its values are not used";
    }
    // An empty path_ gets this far because its state is Missing, which is usable.
    if (path_.empty()) {
      return "there is no home folder for the user's settings file: the default " + defaults_ +
             " is read, and nothing is saved";
    }
    return "";
  }
  const std::string text = "the settings file " + path_ + " " + own.reason;
  if (defaults_.empty()) return text + ": its values are not used";
  return text + ": the default " + defaults_ +
         " is read in its place, and nothing is saved into it until it is mended or removed";
}

// The place is worked out again on each call, so a user's file created since the last call is
// found.
std::string ReadSetting(const std::string& section, const std::string& key) {
  return SettingsFile::ForProgram().ReadSetting(section, key);
}

int32_t WriteSetting(const std::string& value, const std::string& section, const std::string& key) {
  return SettingsFile::ForProgram().WriteSetting(value, section, key);
}

}  // namespace flashdesk
